#include "panel/qt/SingleInstance.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QUuid>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>

using namespace kr572;

namespace {

QString uniqueName()
{
    return QStringLiteral("kr572-test-") + QUuid::createUuid().toString(QUuid::Id128).left(12);
}

// A later start runs its claim with blocking waits; the running panel must answer from its event loop meanwhile.
bool claimFromAnotherProcessLikeThread(const QString& name)
{
    std::atomic<int> result{-1};
    std::unique_ptr<QThread> later(QThread::create([&] {
        SingleInstance second(name);
        result = second.claim() ? 1 : 0;
    }));
    later->start();
    while (result == -1)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    later->wait();
    return result == 1;
}

// What a killed panel leaves: a socket file that nobody listens on.
void leaveDeadSocket(const QString& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    QVERIFY(fd >= 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray bytes = QFile::encodeName(path);
    std::memcpy(address.sun_path, bytes.constData(), static_cast<size_t>(bytes.size()));
    QCOMPARE(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    QCOMPARE(::listen(fd, 1), 0);
    ::close(fd);
    QVERIFY(QFileInfo::exists(path));
}

} // namespace

class SingleInstanceTest : public QObject {
    Q_OBJECT

private slots:
    void laterStartShowsTheRunningPanelAndGivesWay();
    void deadPanelsSocketDoesNotBlockTheNextStart();
    void nameDependsOnDisplayAndSettingsFile();
};

void SingleInstanceTest::laterStartShowsTheRunningPanelAndGivesWay()
{
    const QString name = uniqueName();
    SingleInstance first(name);
    QVERIFY(first.claim());
    QSignalSpy shown(&first, &SingleInstance::showRequested);

    QVERIFY(!claimFromAnotherProcessLikeThread(name));
    QCOMPARE(shown.count(), 1);
    QVERIFY(!claimFromAnotherProcessLikeThread(name));
    QCOMPARE(shown.count(), 2);
}

void SingleInstanceTest::deadPanelsSocketDoesNotBlockTheNextStart()
{
    const QString name = uniqueName();
    leaveDeadSocket(QDir::tempPath() + u'/' + name);
    if (QTest::currentTestFailed())
        return;

    SingleInstance next(name);
    QVERIFY(next.claim());
    QSignalSpy shown(&next, &SingleInstance::showRequested);
    QVERIFY2(!claimFromAnotherProcessLikeThread(name), "the new panel listens in place of the dead one");
    QCOMPARE(shown.count(), 1);
}

void SingleInstanceTest::nameDependsOnDisplayAndSettingsFile()
{
    const QByteArray display = qgetenv("DISPLAY");
    qputenv("DISPLAY", ":5");
    const QString base = SingleInstance::serverName(QStringLiteral("/home/a/.config/572set32.conf"));
    QCOMPARE(SingleInstance::serverName(QStringLiteral("/home/a/.config/572set32.conf")), base);
    QVERIFY(SingleInstance::serverName(QStringLiteral("/tmp/demo/572set32.conf")) != base);
    qputenv("DISPLAY", ":6");
    QVERIFY(SingleInstance::serverName(QStringLiteral("/home/a/.config/572set32.conf")) != base);
    qputenv("DISPLAY", display);
}

QTEST_GUILESS_MAIN(SingleInstanceTest)
#include "SingleInstanceTest.moc"
