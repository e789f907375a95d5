#pragma once

#include "sync/TimeServiceProbe.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace kr572 {

// What adjtimex answers when asked to change nothing: the clock state it returns (TIME_OK ... TIME_ERROR) and the
// kernel's STA_* status bits.
struct KernelClockStatus {
    int state = 0;
    int status = 0;
};

// The kernel's clock status, read with modes 0 so that nothing changes; nothing when the call fails.
std::optional<KernelClockStatus> readKernelClockStatus();

// Every clock_settime sets STA_UNSYNC and only a service that disciplines the clock clears it again; TIME_ERROR
// also covers a clock whose PPS discipline has lost its signal.
bool kernelClockDisciplined(const KernelClockStatus& status);

// The known time service among the processes under procRoot, by the name its user knows it by; nothing when none
// runs or procRoot cannot be read.
std::optional<std::string> runningTimeService(const std::string& procRoot);

// The verdict when the kernel's clock is disciplined but no known service shows among the processes.
inline constexpr const char* AnotherTimeService = "another time service";

// The kernel's word on whether something disciplines the clock, and the processes' word on what. Asked from one
// thread at a time.
class KernelTimeServiceProbe : public TimeServiceProbe {
public:
    using StatusReader = std::function<std::optional<KernelClockStatus>()>;
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    // The status is read at every ask; the processes only when disciplined, and no more often than this.
    static constexpr std::chrono::seconds ScanInterval{5};

    explicit KernelTimeServiceProbe(std::string procRoot = "/proc", StatusReader readStatus = readKernelClockStatus,
                                    Clock now = [] { return std::chrono::steady_clock::now(); });

    std::optional<std::string> rival() override;
    // The known service among the running processes, disciplined or not, scanned at most once per ScanInterval.
    std::optional<std::string> runningService();

private:
    std::string procRoot_;
    StatusReader readStatus_;
    Clock now_;
    std::optional<std::chrono::steady_clock::time_point> scannedAt_;
    std::optional<std::string> scanned_;
};

} // namespace kr572
