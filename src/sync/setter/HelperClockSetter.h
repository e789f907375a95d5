#pragma once

#include "sync/setter/ClockStepper.h"

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kr572 {

// Sets the PC clock through the privileged helper kr572-settime, which it starts at the first setting and keeps.
// A helper that cannot be started, dies or does not answer fails that setting; the next one starts it again.
class HelperClockSetter : public ClockStepper {
public:
    // environment: the helper's, as NAME=value; the panel's own when empty. The helper reads none of it, but
    // the loader does, which is how tests put their clock shim in.
    explicit HelperClockSetter(std::string helperPath,
                               std::optional<std::vector<std::string>> environment = std::nullopt,
                               std::chrono::milliseconds replyTimeout = std::chrono::seconds(2));
    ~HelperClockSetter() override;

    HelperClockSetter(const HelperClockSetter&) = delete;
    HelperClockSetter& operator=(const HelperClockSetter&) = delete;

    void step(const ClockSetting& setting) override;

    // The running helper's process id, -1 when none runs.
    pid_t helperProcess() const { return pid_; }

private:
    void start();
    // Ends the helper and reaps it: closing its input ends a healthy one, a hung one is killed.
    void stop(bool kill);
    bool sendAll(const void* buffer, size_t size);
    enum class Received { Whole, Closed, TimedOut };
    Received receiveAll(void* buffer, size_t size);

    std::string helperPath_;
    std::optional<std::vector<std::string>> environment_;
    std::chrono::milliseconds replyTimeout_;
    int socket_ = -1;
    pid_t pid_ = -1;
    uint32_t sequence_ = 0;
};

} // namespace kr572
