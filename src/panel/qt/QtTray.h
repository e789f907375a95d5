#pragma once

#include "StatusNotifierItem.h"
#include "panel/Tray.h"

#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QWidget>

#include <functional>
#include <memory>

namespace kr572 {

// The tray icon, with the panel's icon and tip and no menu: a StatusNotifierItem wherever a StatusNotifier host shows
// it, QSystemTrayIcon's XEmbed icon otherwise, so that each kind of host that appears later, or comes back after a
// restart, gets it; one at a time, since a host of both kinds would show two. Qt reports Trigger at the left press in
// an XEmbed tray, so there the left release inside the icon's own window counts and Trigger is ignored; a
// StatusNotifier host has no such window and its activation is the release.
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

    // The XEmbed icon, made at its first need: Qt keeps the kind of tray it finds at the first icon for good, and
    // while a StatusNotifier host is there that would be SNI, never XEmbed.
    QSystemTrayIcon& icon();

    static bool isXEmbedIconWindow(const QWidget& widget);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void handleActivated(QSystemTrayIcon::ActivationReason reason);
    void showWhereHosted();
    QString toolTip() const;

    IconWindowTest isIconWindow_;
    QPointer<QWidget> iconWindow_;
    std::unique_ptr<QSystemTrayIcon> icon_;
    StatusNotifierItem item_;
    QString detail_;
    bool added_ = false;
};

} // namespace kr572
