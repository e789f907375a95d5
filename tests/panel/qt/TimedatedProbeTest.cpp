#include "panel/qt/TimedatedProbe.h"

#include <QDBusConnection>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <optional>
#include <utility>

using namespace std::chrono_literals;
using kr572::TimedatedProbe;

namespace {

std::optional<std::string> fromText(const QString& text)
{
    if (text.isNull())
        return std::nullopt;
    return text.toStdString();
}

std::optional<bool> fromAnswer(int answer)
{
    if (answer < 0)
        return std::nullopt;
    return answer != 0;
}

struct FakeProbe : kr572::TimeServiceProbe {
    std::optional<std::string> verdict;
    std::optional<std::string> rival() override { return verdict; }
};

// A system bus of the test's own: a dbus-daemon on a socket in a temporary folder.
class PrivateBus {
public:
    PrivateBus()
    {
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        const QString config = QStringLiteral("/usr/share/dbus-1/session.conf");
        if (daemon.isEmpty() || !QFile::exists(config) || !folder_.isValid())
            return;
        process_.start(daemon, {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                                QStringLiteral("--address=unix:path=") + folder_.filePath(QStringLiteral("bus")),
                                QStringLiteral("--print-address=1")});
        // The daemon prints its address once it listens.
        while (process_.state() != QProcess::NotRunning && !process_.canReadLine())
            process_.waitForReadyRead(1000);
        address_ = QString::fromUtf8(process_.readLine()).trimmed();
    }
    ~PrivateBus()
    {
        process_.kill();
        process_.waitForFinished();
    }
    const QString& address() const { return address_; }

private:
    QTemporaryDir folder_;
    QProcess process_;
    QString address_;
};

// A connection to that bus, closed on every way out of a test.
struct BusClient {
    QString name;
    QDBusConnection connection;
    BusClient(const QString& address, const QString& connectionName)
        : name(connectionName), connection(QDBusConnection::connectToBus(address, connectionName))
    {
    }
    ~BusClient() { QDBusConnection::disconnectFromBus(name); }
};

// An object served on a connection from a thread of its own, taken off again on every way out of a test.
struct ServedObject {
    std::unique_ptr<QObject> object;
    QThread thread;
    QDBusConnection connection;
    QString path;
    ServedObject(std::unique_ptr<QObject> served, QDBusConnection on, QString at)
        : object(std::move(served)), connection(std::move(on)), path(std::move(at))
    {
        object->moveToThread(&thread);
        thread.start();
    }
    ~ServedObject()
    {
        connection.unregisterObject(path);
        thread.quit();
        thread.wait();
    }
};

} // namespace

// timedated's side of the bus, as much of it as the probe reads.
class FakeTimedated : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.timedate1")
    Q_PROPERTY(bool NTP READ ntp)
public:
    explicit FakeTimedated(bool ntp) : ntp_(ntp) {}
    bool ntp() const { return ntp_; }

private:
    bool ntp_;
};

class FakeTimedatedText : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.timedate1")
    Q_PROPERTY(QString NTP READ ntp)
public:
    QString ntp() const { return QStringLiteral("yes"); }
};

class TimedatedProbeTest : public QObject {
    Q_OBJECT

private slots:
    void combinesTheSwitchWithTheWrappedProbe_data()
    {
        QTest::addColumn<QString>("kernel");
        QTest::addColumn<int>("ntp"); // -1: no answer, 0: off, 1: on
        QTest::addColumn<QString>("running");
        QTest::addColumn<QString>("expected");
        const QString none;
        const QString another = QStringLiteral("another time service");
        QTest::newRow("nothing anywhere") << none << -1 << none << none;
        QTest::newRow("no timedated: the kernel's word") << QStringLiteral("chronyd") << -1 << none
                                                         << QStringLiteral("chronyd");
        QTest::newRow("switch off: the kernel's word") << another << 0 << none << another;
        QTest::newRow("switch off, nothing disciplines") << none << 0 << QStringLiteral("chronyd") << none;
        QTest::newRow("switch on, nothing shows") << none << 1 << none << QStringLiteral("systemd-timesyncd");
        QTest::newRow("switch on, processes hidden from the kernel probe")
            << another << 1 << none << QStringLiteral("systemd-timesyncd");
        QTest::newRow("switch on, chronyd runs, not yet synchronised")
            << none << 1 << QStringLiteral("chronyd") << QStringLiteral("chronyd");
    }
    void combinesTheSwitchWithTheWrappedProbe()
    {
        QFETCH(QString, kernel);
        QFETCH(int, ntp);
        QFETCH(QString, running);
        QFETCH(QString, expected);
        FakeProbe inner;
        inner.verdict = fromText(kernel);
        TimedatedProbe probe(inner, [&] { return fromText(running); }, [&] { return fromAnswer(ntp); });
        probe.rival();
        probe.waitForAnswer();
        QCOMPARE(probe.rival(), fromText(expected));
    }

    // A query that hangs must not hold rival(), nor start another: it answers from the wrapped probe until the
    // reply comes.
    void neverWaitsForTheBus()
    {
        FakeProbe inner;
        std::chrono::steady_clock::time_point now{};
        std::atomic<int> asked{0};
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        TimedatedProbe probe(inner, [] { return std::nullopt; },
                             [&asked, released] {
                                 ++asked;
                                 // A rival() that waited for this reply would leave it unanswered.
                                 if (released.wait_for(30s) != std::future_status::ready)
                                     return std::optional<bool>();
                                 return std::optional<bool>(true);
                             },
                             [&] { return now; });
        QCOMPARE(probe.rival(), std::optional<std::string>());
        now += TimedatedProbe::QueryInterval + 1s;
        QCOMPARE(probe.rival(), std::optional<std::string>());
        release.set_value();
        probe.waitForAnswer();
        QCOMPARE(asked.load(), 1);
        QCOMPARE(probe.rival(), std::optional<std::string>("systemd-timesyncd"));
    }

    // One query under way at a time, one per interval; each reply replaces the last, a silence included.
    void asksAtMostOncePerInterval()
    {
        FakeProbe inner;
        std::chrono::steady_clock::time_point now{};
        std::atomic<int> asked{0};
        std::optional<bool> reply = true;
        TimedatedProbe probe(inner, [] { return std::nullopt; },
                             [&] {
                                 ++asked;
                                 return reply;
                             },
                             [&] { return now; });
        probe.rival();
        probe.waitForAnswer();
        QCOMPARE(asked.load(), 1);
        reply = std::nullopt;
        now += TimedatedProbe::QueryInterval - 1s;
        QCOMPARE(probe.rival(), std::optional<std::string>("systemd-timesyncd"));
        probe.waitForAnswer();
        QCOMPARE(asked.load(), 1);
        now += 1s;
        probe.rival();
        probe.waitForAnswer();
        QCOMPARE(asked.load(), 2);
        QCOMPARE(probe.rival(), std::optional<std::string>());
    }

    void findsTheSystemBus_data()
    {
        QTest::addColumn<QString>("address"); // null: unset
        QTest::addColumn<QString>("socket");  // "socket", "file" or "missing"
        QTest::addColumn<bool>("present");
        QTest::newRow("an address is given") << QStringLiteral("unix:path=/nonexistent/bus") << "missing" << true;
        QTest::newRow("the socket is there") << QString() << "socket" << true;
        QTest::newRow("an empty address, the socket is there") << QStringLiteral("") << "socket" << true;
        QTest::newRow("neither") << QString() << "missing" << false;
        QTest::newRow("an empty address and no socket") << QStringLiteral("") << "missing" << false;
        QTest::newRow("a plain file where the socket would be") << QString() << "file" << false;
    }
    void findsTheSystemBus()
    {
        QFETCH(QString, address);
        QFETCH(QString, socket);
        QFETCH(bool, present);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QByteArray path = folder.filePath(QStringLiteral("system_bus_socket")).toLocal8Bit();
        int listener = -1;
        if (socket == QLatin1String("socket")) {
            listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un where{};
            where.sun_family = AF_UNIX;
            std::strncpy(where.sun_path, path.constData(), sizeof where.sun_path - 1);
            QCOMPARE(bind(listener, reinterpret_cast<sockaddr*>(&where), sizeof where), 0);
        } else if (socket == QLatin1String("file")) {
            QFile file(QString::fromLocal8Bit(path));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        const QByteArray text = address.toUtf8();
        QCOMPARE(kr572::systemBusPresent(address.isNull() ? nullptr : text.constData(), path.constData()), present);
        if (listener >= 0)
            close(listener);
    }

    // The real query, against a bus of the test's own with a stand-in for timedated on a thread of its own.
    void readsTheSwitchFromABus_data()
    {
        QTest::addColumn<QString>("served"); // "on", "off", "text" or "nothing"
        QTest::addColumn<int>("ntp");
        QTest::newRow("switch on") << "on" << 1;
        QTest::newRow("switch off") << "off" << 0;
        QTest::newRow("not a boolean") << "text" << -1;
        QTest::newRow("no timedated") << "nothing" << -1;
    }
    void readsTheSwitchFromABus()
    {
        QFETCH(QString, served);
        QFETCH(int, ntp);
        PrivateBus bus;
        if (bus.address().isEmpty())
            QSKIP("no dbus-daemon with its session configuration to stand in for the system bus");
        const QString serverName = QStringLiteral("timedated-") + QString::fromLatin1(QTest::currentDataTag());
        BusClient server(bus.address(), serverName);
        BusClient client(bus.address(), serverName + QStringLiteral("-client"));
        QVERIFY(server.connection.isConnected() && client.connection.isConnected());

        std::unique_ptr<QObject> timedated;
        if (served == QLatin1String("on") || served == QLatin1String("off"))
            timedated = std::make_unique<FakeTimedated>(served == QLatin1String("on"));
        else if (served == QLatin1String("text"))
            timedated = std::make_unique<FakeTimedatedText>();
        std::optional<ServedObject> serving;
        if (timedated) {
            const QString path = QStringLiteral("/org/freedesktop/timedate1");
            serving.emplace(std::move(timedated), server.connection, path);
            QVERIFY(server.connection.registerObject(path, serving->object.get(), QDBusConnection::ExportAllProperties));
            QVERIFY(server.connection.registerService(QStringLiteral("org.freedesktop.timedate1")));
        }

        QCOMPARE(kr572::timedatedNtp(client.connection, 10s), fromAnswer(ntp));
        // And through the probe, whose query runs on a thread of its own.
        FakeProbe inner;
        TimedatedProbe probe(inner, [] { return std::nullopt; }, [&] { return kr572::timedatedNtp(client.connection, 10s); });
        probe.rival();
        probe.waitForAnswer();
        QCOMPARE(probe.rival(), ntp == 1 ? std::optional<std::string>("systemd-timesyncd") : std::nullopt);
    }

    void readsTheRealTimedated()
    {
        const std::optional<bool> ntp = kr572::systemTimedatedNtp();
        if (!ntp)
            QSKIP("no timedated answers on the system bus (a machine without systemd)");
        FakeProbe silent;
        TimedatedProbe probe(silent, [] { return std::nullopt; });
        probe.rival();
        probe.waitForAnswer();
        QCOMPARE(probe.rival().has_value(), *ntp);
    }
};

QTEST_GUILESS_MAIN(TimedatedProbeTest)
#include "TimedatedProbeTest.moc"
