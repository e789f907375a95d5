#pragma once

#include <QDBusConnection>
#include <QIcon>
#include <QObject>
#include <QString>

class QDBusPendingCall;
class QDBusServiceWatcher;

namespace kr572 {

class StatusNotifierItemAdaptor;

// Whether a session bus could answer: an address is given, or a socket sits at $XDG_RUNTIME_DIR/bus. Without one
// the bus is not tried at all, so that no bus is started on the display's behalf.
bool sessionBusPresent();

// The tray icon as a StatusNotifierItem (org.kde.StatusNotifierItem) on a session bus connection of its own, for
// the hosts that take no XEmbed icon. Qt picks SNI or XEmbed once, when its icon is made; this item instead follows
// the watcher as it comes, goes and restarts, and registers with each one while it is published.
class StatusNotifierItem : public QObject {
    Q_OBJECT

public:
    struct Look {
        QString id;
        QString title;
        QString iconName; // the installed theme icon, sent where the theme has it; icon's pictures go always
        QIcon icon;
    };

    // Connects to the session bus when one is present; without one the item is never hosted.
    explicit StatusNotifierItem(Look look, QObject* parent = nullptr);
    ~StatusNotifierItem() override;

    // Published: its name and object are on the bus, and each watcher that appears is told of it.
    void setPublished(bool published);
    void setToolTip(const QString& text);

    // Published, accepted by the running watcher, and a host is there to show it.
    bool hosted() const;
    // No question to the bus that could change hosted() is waiting for its answer.
    bool settled() const { return pending_ == 0; }

    const Look& look() const { return look_; }
    const QString& toolTip() const { return toolTip_; }
    const QString& serviceName() const { return serviceName_; }

signals:
    // hosted() or settled() may have changed.
    void changed();
    // The host's primary action on the item: a left click.
    void activated();

private slots:
    void askForHost();

private:
    StatusNotifierItem(Look look, int instance, QObject* parent);
    void watcherOwned(bool owned);
    void registerWithWatcher();
    void publish();
    void unpublish();
    // Runs done with the reply, unless the watcher has changed since the question was asked.
    template <typename Done>
    void whenAnswered(const QDBusPendingCall& call, Done done);

    Look look_;
    QString toolTip_;
    QString connectionName_;
    QString serviceName_;
    QDBusConnection bus_;
    StatusNotifierItemAdaptor* adaptor_ = nullptr;
    QDBusServiceWatcher* watcher_ = nullptr;
    bool published_ = false;
    bool onBus_ = false;
    bool watcherOwned_ = false;
    bool hostRegistered_ = false;
    bool accepted_ = false;
    int pending_ = 0;
    unsigned generation_ = 0; // counts the watcher's comings and goings: an answer from before one is stale
};

} // namespace kr572
