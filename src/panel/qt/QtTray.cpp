#include "QtTray.h"

#include "PanelLook.h"

#include <QCoreApplication>
#include <QMouseEvent>

namespace kr572 {

namespace {

QString tipTitle()
{
    return QStringLiteral("KR-572 Master Clock Control Panel");
}

} // namespace

QtTray::QtTray(QObject* parent, IconWindowTest isIconWindow)
    : QObject(parent), isIconWindow_(std::move(isIconWindow))
{
    // Qt creates the icon's window anew at each embedding, a tray host's restart included: each is met at its Show.
    QCoreApplication::instance()->installEventFilter(this);
    icon_.setIcon(look::panelIcon());
    icon_.setToolTip(tipTitle());
    connect(&icon_, &QSystemTrayIcon::activated, this, &QtTray::handleActivated);
}

QtTray::~QtTray()
{
    // The icon's window goes with icon_, and its Hide must not reach a half-destroyed filter.
    QCoreApplication::instance()->removeEventFilter(this);
}

void QtTray::add()
{
    icon_.show();
}

void QtTray::remove()
{
    icon_.hide();
}

void QtTray::setToolTipDetail(const std::string& line)
{
    if (line.empty())
        icon_.setToolTip(tipTitle());
    else
        icon_.setToolTip(tipTitle() + u'\n' + QString::fromLatin1(line.data(), static_cast<qsizetype>(line.size())));
}

bool QtTray::isXEmbedIconWindow(const QWidget& widget)
{
    return qstrcmp(widget.metaObject()->className(), "QSystemTrayIconSys") == 0;
}

bool QtTray::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::Show:
        if (watched->isWidgetType()) {
            auto* widget = static_cast<QWidget*>(watched);
            if (widget->isWindow() && isIconWindow_(*widget))
                iconWindow_ = widget;
        }
        break;
    case QEvent::MouseButtonRelease:
        // The pointer grab brings the release of a press dragged off the icon here too, outside the window.
        if (watched == iconWindow_) {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() == Qt::LeftButton && QRectF(iconWindow_->rect()).contains(mouse->position()))
                raiseLeftRelease();
        }
        break;
    default:
        break;
    }
    return false;
}

// Without the icon's window the host's activation is the only word of the click.
void QtTray::handleActivated(QSystemTrayIcon::ActivationReason reason)
{
    if (iconWindow_)
        return;
    if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
        raiseLeftRelease();
}

} // namespace kr572
