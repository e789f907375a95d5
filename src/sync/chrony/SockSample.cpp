#include "sync/chrony/SockSample.h"

#include "sync/time/ClockSetting.h"
#include "sync/time/LocalTime.h"

namespace kr572::chrony {

SockSample makeSockSample(const std::string& timeString, const std::string& dateString,
                          const timespec& arrival, const timespec& realtimeNow, const timespec& monotonicNow,
                          std::chrono::nanoseconds offset)
{
    const TimeOfDay time = parseTimeString(timeString);
    const timespec measured = realtimeAt(arrival, realtimeNow, monotonicNow);
    const timespec local = isNoDate(dateString) ? instantOfTimeOfDay(time, measured)
                                                : instantOfLocal(parseDateString(dateString), time, measured);
    const timespec truth = shifted(local, offset);

    SockSample sample{};
    sample.tv.tv_sec = measured.tv_sec;
    sample.tv.tv_usec = measured.tv_nsec / 1000;
    // Against tv as sent, to the microsecond it drops, so that tv plus offset is the true time.
    const long long apartNanos = static_cast<long long>(truth.tv_sec - sample.tv.tv_sec) * 1000000000LL +
                                 (truth.tv_nsec - static_cast<long long>(sample.tv.tv_usec) * 1000);
    sample.offset = static_cast<double>(apartNanos) / 1e9;
    sample.pulse = 0;
    sample.leap = 0;
    sample.magic = SockMagic;
    return sample;
}

SockSample makeSockSample(const std::string& timeString, const std::string& dateString,
                          MonoTime arrival, std::chrono::nanoseconds offset)
{
    timespec realtimeNow{};
    timespec monotonicNow{};
    readClocks(realtimeNow, monotonicNow);
    return makeSockSample(timeString, dateString, toTimespec(arrival), realtimeNow, monotonicNow, offset);
}

} // namespace kr572::chrony
