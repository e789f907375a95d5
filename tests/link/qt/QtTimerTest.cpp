#include "link/qt/QtTimer.h"

#include <QEventLoop>
#include <QTest>

#include <chrono>

using namespace std::chrono_literals;

class QtTimerTest : public QObject {
    Q_OBJECT

private slots:
    void ticksOnTheEventThreadUntilStopped();
};

void QtTimerTest::ticksOnTheEventThreadUntilStopped()
{
    kr572::QtTimer timer;
    int ticks = 0;
    timer.setOnTick([&] { ++ticks; });
    timer.setInterval(20ms);
    timer.start();
    QTRY_VERIFY_WITH_TIMEOUT(ticks >= 2, 5000); // it repeats

    timer.stop();
    const int atStop = ticks;
    QEventLoop loop;
    QTimer::singleShot(150ms, &loop, &QEventLoop::quit);
    loop.exec();
    QCOMPARE(ticks, atStop);

    timer.start();
    QTRY_VERIFY_WITH_TIMEOUT(ticks > atStop, 5000);
}

QTEST_GUILESS_MAIN(QtTimerTest)
#include "QtTimerTest.moc"
