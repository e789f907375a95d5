#include "Simulator.h"

#include "Record.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <poll.h>

namespace kr572::sim {

namespace {

// One character of 10 bits at 9600 baud.
constexpr Nanos CharacterTime = NanosPerSecond / 960;
// While nobody has the device open the hang-up stays reported, so the loop sleeps in slices instead of polling.
constexpr Nanos IdleSlice = 50'000'000;
// The last stretch before a deadline is slept on the clock itself, to leave on the instant.
constexpr Nanos FinalApproach = 2'000'000;

Nanos now()
{
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    return static_cast<Nanos>(t.tv_sec) * NanosPerSecond + t.tv_nsec;
}

timespec toTimespec(Nanos value)
{
    return timespec{static_cast<time_t>(value / NanosPerSecond), static_cast<long>(value % NanosPerSecond)};
}

} // namespace

Simulator::Simulator(const SimOptions& options, std::ostream& out, const volatile std::sig_atomic_t& stop,
                     const sigset_t& waitMask)
    : options_(options),
      out_(out),
      stop_(stop),
      waitMask_(waitMask),
      link_(options.link),
      clock_(options.rate),
      random_(options.seed)
{
}

void Simulator::run()
{
    pty_ = std::make_unique<Pty>();
    link_.pointAt(pty_->devicePath());
    say(pty_->devicePath());

    Nanos tick = firstTick();
    long sent = 0;
    for (;;) {
        const Wait waited = waitUntil(tick - leadTime(), true);
        if (waited == Wait::Stopped)
            return;
        if (waited == Wait::ClockChanged) {
            tick = clock_.nextTickAfter(now() + leadTime());
            continue;
        }
        const bool silenced = options_.silenceAfter && sent >= *options_.silenceAfter;
        if (!silenced && checkReader()) {
            const Sent result = sendRecord(tick, sent + 1);
            if (result == Sent::Stopped)
                return;
            if (result == Sent::Whole) {
                ++sent;
                if (options_.count && sent >= *options_.count)
                    return;
                for (const Outage& o : options_.outages)
                    if (o.afterRecord == sent && !outage(o.seconds))
                        return;
            }
        }
        tick = clock_.nextTickAfter(std::max(now(), tick) + leadTime());
    }
}

Nanos Simulator::firstTick()
{
    const Nanos earliest = now() + leadTime();
    if (!options_.start)
        return clock_.nextTickAfter(earliest);
    const StartTime& s = *options_.start;
    std::tm local{};
    local.tm_year = 100 + s.year;
    local.tm_mon = s.month - 1;
    local.tm_mday = s.day;
    local.tm_hour = s.hour;
    local.tm_min = s.minute;
    local.tm_sec = s.second;
    local.tm_isdst = -1;
    const Nanos start = static_cast<Nanos>(std::mktime(&local)) * NanosPerSecond;
    // The first record names the start and leaves on the PC clock's next second.
    const Nanos boundary = (earliest / NanosPerSecond + 1) * NanosPerSecond;
    clock_.adjust(start - boundary);
    return boundary;
}

Nanos Simulator::leadTime() const
{
    return options_.paced ? (RecordLength - 1) * CharacterTime : 0;
}

Simulator::Wait Simulator::waitUntil(Nanos deadline, bool endOnClockChange)
{
    for (;;) {
        if (stop_)
            return Wait::Stopped;
        if (endOnClockChange && clockChanged_) {
            clockChanged_ = false;
            return Wait::ClockChanged;
        }
        const Nanos remaining = deadline - now();
        if (remaining <= 0)
            return Wait::Reached;
        if (remaining > FinalApproach) {
            watch(std::min(remaining - FinalApproach, IdleSlice));
            continue;
        }
        const timespec at = toTimespec(deadline);
        while (clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &at, nullptr) == EINTR)
            if (stop_)
                return Wait::Stopped;
        return Wait::Reached;
    }
}

void Simulator::watch(Nanos slice)
{
    const timespec timeout = toTimespec(slice);
    if (!readerPresent_) {
        ppoll(nullptr, 0, &timeout, &waitMask_);
        checkReader();
        return;
    }
    pollfd device{pty_->fd(), POLLIN, 0};
    if (ppoll(&device, 1, &timeout, &waitMask_) <= 0)
        return;
    if (device.revents & POLLIN)
        handleInput();
    if (device.revents & POLLHUP)
        checkReader();
}

bool Simulator::checkReader()
{
    const bool present = pty_->readerPresent();
    if (readerPresent_ && !present)
        noticeReaderGone();
    readerPresent_ = present;
    return present;
}

void Simulator::noticeReaderGone()
{
    handleInput();
    pty_->forgetReader();
}

void Simulator::handleInput()
{
    for (const ReceivedLine& line : parser_.feed(pty_->receive())) {
        say((line.framed ? "command " : "unframed ") + printable(line.text));
        if (!line.framed)
            continue;
        if (const Nanos delta = adjustmentOf(line.text); delta != 0) {
            clock_.adjust(delta);
            clockChanged_ = true;
        }
    }
}

Simulator::Sent Simulator::sendRecord(Nanos tick, long number)
{
    std::tm local{};
    const std::time_t second = clock_.secondOf(tick);
    localtime_r(&second, &local);
    const std::string record = formatRecord(local, !options_.noDate);

    std::string kept(RecordLength, 1);
    for (const DropChar& d : options_.drops)
        if (d.record == number)
            kept[d.position - 1] = 0;
    for (const Burst& b : options_.bursts) {
        if (b.beforeRecord != number)
            continue;
        std::string noise(static_cast<std::size_t>(b.bytes), '\0');
        std::uniform_int_distribution<int> byte(0, 255);
        for (char& c : noise)
            c = static_cast<char>(byte(random_));
        pty_->send(noise);
    }

    if (!options_.paced) {
        std::string text;
        for (int p = 0; p < RecordLength; ++p)
            if (kept[p])
                text += record[p];
        pty_->send(text);
        return Sent::Whole;
    }
    for (int p = 0; p < RecordLength; ++p) {
        if (!kept[p])
            continue;
        if (waitUntil(tick - (RecordLength - 1 - p) * CharacterTime, false) == Wait::Stopped)
            return Sent::Stopped;
        if (!readerPresent_)
            return Sent::Abandoned;
        pty_->send(std::string_view(&record[p], 1));
    }
    return Sent::Whole;
}

bool Simulator::outage(double seconds)
{
    // Made while the old device still exists, so that the new one gets another name.
    auto next = std::make_unique<Pty>();
    pty_.reset();
    link_.remove();
    readerPresent_ = false;
    const Nanos end = now() + static_cast<Nanos>(seconds * NanosPerSecond);
    for (Nanos remaining = end - now(); remaining > 0; remaining = end - now()) {
        const timespec timeout = toTimespec(std::min(remaining, NanosPerSecond));
        ppoll(nullptr, 0, &timeout, &waitMask_);
        if (stop_)
            return false;
    }
    pty_ = std::move(next);
    link_.pointAt(pty_->devicePath());
    say("device " + pty_->devicePath());
    return true;
}

void Simulator::say(const std::string& line)
{
    out_ << line << '\n' << std::flush;
}

} // namespace kr572::sim
