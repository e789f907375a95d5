#pragma once

#include "panel/Tray.h"

#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QWidget>

#include <functional>

namespace kr572 {

// The tray icon over QSystemTrayIcon, with the panel's icon and tip and no menu. Qt reports Trigger at the left
// press in an XEmbed tray, so there the left release inside the icon's own window counts and Trigger is ignored; a
// StatusNotifier host has no such window and its activation (Trigger, DoubleClick) is the release. The icon is
// shown even when no tray host runs yet: Qt hands it to a host that appears later, or comes back after a restart.
class QtTray : public QObject, public Tray {
    Q_OBJECT

public:
    // Tells the icon's own window among the application's top-level widgets.
    using IconWindowTest = std::function<bool(const QWidget&)>;

    explicit QtTray(QObject* parent = nullptr, IconWindowTest isIconWindow = isXEmbedIconWindow);
    ~QtTray() override;

    void add() override;
    void remove() override;
    void setToolTipDetail(const std::string& line) override;

    QSystemTrayIcon& icon() { return icon_; }

    static bool isXEmbedIconWindow(const QWidget& widget);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void handleActivated(QSystemTrayIcon::ActivationReason reason);

    IconWindowTest isIconWindow_;
    QPointer<QWidget> iconWindow_;
    QSystemTrayIcon icon_;
};

} // namespace kr572
