#pragma once

#include "sync/TimeServiceProbe.h"

#include <QDBusConnection>

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace kr572 {

// Whether a system bus could answer: an address is given, or a socket sits at socketPath.
bool systemBusPresent(const char* address, const char* socketPath);
// The same for $DBUS_SYSTEM_BUS_ADDRESS and /run/dbus/system_bus_socket.
bool systemBusPresent();

// timedated's NTP switch as bus tells it; nothing when timedated does not answer a boolean within timeout.
// Waits up to timeout: never on the event thread.
std::optional<bool> timedatedNtp(const QDBusConnection& bus, std::chrono::milliseconds timeout);
// The same on the system bus, and nothing at once when there is no system bus.
std::optional<bool> systemTimedatedNtp();

// Counts timedated's NTP switch as a service steering the clock too, beside the probe it wraps: with the switch
// on, the running service is named, systemd-timesyncd when none shows (a /proc mounted hidepid hides it).
// rival() never waits for the bus: it starts a query on a thread of its own at most once per QueryInterval and
// answers with the last reply. Asked from one thread at a time.
class TimedatedProbe : public TimeServiceProbe {
public:
    using Scan = std::function<std::optional<std::string>()>;
    using NtpQuery = std::function<std::optional<bool>()>;
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    static constexpr std::chrono::seconds QueryInterval{60};
    static constexpr std::chrono::milliseconds QueryTimeout{2000};

    // runningService names the known service among the processes (the kernel probe's runningService()).
    TimedatedProbe(TimeServiceProbe& kernel, Scan runningService, NtpQuery query = &systemTimedatedNtp,
                   Clock now = [] { return std::chrono::steady_clock::now(); });
    // Waits for a query under way, which its timeout bounds.
    ~TimedatedProbe() override;

    std::optional<std::string> rival() override;
    // Waits for a query under way to reply, so that the next rival() has its answer.
    void waitForAnswer();

private:
    std::optional<bool> ntpSwitch();

    TimeServiceProbe& kernel_;
    Scan runningService_;
    NtpQuery query_;
    Clock now_;
    std::optional<std::chrono::steady_clock::time_point> askedAt_;
    std::thread worker_;
    std::mutex mutex_; // guards what the worker writes: the answer and whether it is still asking
    std::optional<bool> ntp_;
    bool asking_ = false;
};

} // namespace kr572
