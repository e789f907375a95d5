#include "link/qt/QtTimer.h"

namespace kr572 {

QtTimer::QtTimer(QObject* parent) : QObject(parent)
{
    // Precise: the tick comes one interval after the start, and a precise timer wakes the loop no more often.
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, [this] { raiseTick(); });
}

void QtTimer::stop()
{
    timer_.stop();
}

void QtTimer::setInterval(std::chrono::milliseconds interval)
{
    timer_.setInterval(interval);
}

void QtTimer::start()
{
    timer_.start();
}

} // namespace kr572
