#include "SingleInstance.h"

#include "DisplayKey.h"

#include <QCryptographicHash>
#include <QLocalSocket>

#include <unistd.h>

namespace kr572 {

namespace {

const QByteArray ShowRequest = "show\n";
const QByteArray ShownAnswer = "shown\n";
constexpr int ReplyTimeoutMs = 5000;

} // namespace

QString SingleInstance::serverName(const QString& settingsPath)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(QByteArray::number(static_cast<qulonglong>(getuid())));
    hash.addData(QByteArrayView("\n"));
    hash.addData(displayKey(currentDisplayEnvironment()).toUtf8());
    hash.addData(QByteArrayView("\n"));
    hash.addData(settingsPath.toUtf8());
    return QStringLiteral("kr572-panel-") + QString::fromLatin1(hash.result().toHex().left(32));
}

SingleInstance::SingleInstance(QString name, QObject* parent) : QObject(parent), name_(std::move(name))
{
    // No access option: with one, Qt binds beside the name and renames over it, which would take the name
    // from a running panel instead of failing. The umask leaves others without the write right to connect.
    connect(&server_, &QLocalServer::newConnection, this, &SingleInstance::handleNewConnection);
}

bool SingleInstance::claim()
{
    if (server_.listen(name_))
        return true;
    if (tellRunningPanel())
        return false;
    // Nobody answers: the socket is what a killed panel left behind.
    QLocalServer::removeServer(name_);
    if (server_.listen(name_))
        return true;
    qWarning("kr572-panel: cannot listen on %s (%s); running without the single-instance guard",
             qPrintable(name_), qPrintable(server_.errorString()));
    return true;
}

bool SingleInstance::tellRunningPanel()
{
    QLocalSocket socket;
    socket.connectToServer(name_);
    if (!socket.waitForConnected(ReplyTimeoutMs))
        return false;
    socket.write(ShowRequest);
    if (!socket.waitForBytesWritten(ReplyTimeoutMs))
        return false;
    // The answer comes once the running panel has shown itself; a panel that accepts but never answers is
    // still alive (say, frozen), and a second one must not start beside it.
    while (socket.bytesAvailable() < ShownAnswer.size() && socket.waitForReadyRead(ReplyTimeoutMs)) {
    }
    return true;
}

void SingleInstance::handleNewConnection()
{
    while (QLocalSocket* socket = server_.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (!socket->canReadLine())
                return;
            if (socket->readLine() == ShowRequest) {
                emit showRequested();
                socket->write(ShownAnswer);
                socket->flush();
            }
            socket->disconnectFromServer();
        });
    }
}

} // namespace kr572
