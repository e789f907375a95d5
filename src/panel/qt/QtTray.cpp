#include "QtTray.h"

#include "PanelLook.h"

namespace kr572 {

QtTray::QtTray(QObject* parent) : QObject(parent)
{
    icon_.setIcon(look::panelIcon());
    icon_.setToolTip(QStringLiteral("KR-572 Master Clock Control Panel"));
    connect(&icon_, &QSystemTrayIcon::activated, this, &QtTray::handleActivated);
}

void QtTray::add()
{
    icon_.show();
}

void QtTray::remove()
{
    icon_.hide();
}

// Qt reports Trigger at the left press on X11 and at activation on StatusNotifier hosts.
void QtTray::handleActivated(QSystemTrayIcon::ActivationReason reason)
{
    if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
        raiseLeftRelease();
}

} // namespace kr572
