#pragma once

#include "panel/Tray.h"

#include <QObject>
#include <QSystemTrayIcon>

namespace kr572 {

// The tray icon over QSystemTrayIcon, with the panel's icon and tip and no menu. A left click or double-click
// is the left release; the other buttons and hovering do nothing. The icon is shown even when no tray host
// runs yet: Qt hands it to a host that appears later, or comes back after a restart.
class QtTray : public QObject, public Tray {
    Q_OBJECT

public:
    explicit QtTray(QObject* parent = nullptr);

    void add() override;
    void remove() override;

    QSystemTrayIcon& icon() { return icon_; }

private:
    void handleActivated(QSystemTrayIcon::ActivationReason reason);

    QSystemTrayIcon icon_;
};

} // namespace kr572
