#pragma once

#include "link/Timer.h"

#include <QObject>
#include <QTimer>

namespace kr572 {

// The window-system timer: a repeating QTimer on the event thread.
class QtTimer : public QObject, public Timer {
    Q_OBJECT

public:
    explicit QtTimer(QObject* parent = nullptr);

    void stop() override;
    void setInterval(std::chrono::milliseconds interval) override;
    void start() override;

private:
    QTimer timer_;
};

} // namespace kr572
