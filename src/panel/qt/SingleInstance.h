#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>

namespace kr572 {

// One panel per user, display and settings file. The first start listens on a local socket; a later start
// asks it to show itself and then ends. A panel that died leaves a socket nobody answers on, which is removed.
class SingleInstance : public QObject {
    Q_OBJECT

public:
    // Unique to the user id, the display (however it is spelt) and the settings file.
    static QString serverName(const QString& settingsPath);

    explicit SingleInstance(QString name, QObject* parent = nullptr);

    // true: this process is the panel and listens from now on. false: a running panel was told to show itself.
    bool claim();
    QString fullServerName() const { return server_.fullServerName(); }

signals:
    void showRequested();

private:
    bool tellRunningPanel();
    void handleNewConnection();

    QString name_;
    QLocalServer server_;
};

} // namespace kr572
