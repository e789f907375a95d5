#include "link/qt/ArrivalWatch.h"

#include <cerrno>
#include <system_error>
#include <utility>

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace kr572 {

namespace {
[[noreturn]] void fail(const char* what)
{
    throw std::system_error(errno, std::generic_category(), what);
}

void drain(int eventFd)
{
    uint64_t count = 0;
    [[maybe_unused]] const ssize_t n = ::read(eventFd, &count, sizeof count);
}
} // namespace

ArrivalWatch::ArrivalWatch(int fd) : fd_(fd)
{
    try {
        wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wake_ < 0)
            fail("eventfd");
        poll_ = ::epoll_create1(EPOLL_CLOEXEC);
        if (poll_ < 0)
            fail("epoll_create1");
        // Edge-triggered: a wake-up for every arrival, also while earlier characters wait unread.
        epoll_event arrivals{};
        arrivals.events = EPOLLIN | EPOLLET;
        arrivals.data.fd = fd_;
        epoll_event woken{};
        woken.events = EPOLLIN;
        woken.data.fd = wake_;
        if (::epoll_ctl(poll_, EPOLL_CTL_ADD, fd_, &arrivals) != 0 ||
            ::epoll_ctl(poll_, EPOLL_CTL_ADD, wake_, &woken) != 0)
            fail("epoll_ctl");
        thread_ = std::thread(&ArrivalWatch::run, this);
    } catch (...) {
        for (const int own : {wake_, poll_})
            if (own >= 0)
                ::close(own);
        throw;
    }
}

ArrivalWatch::~ArrivalWatch()
{
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake();
    thread_.join();
    ::close(poll_);
    ::close(wake_);
}

std::vector<ArrivalWatch::Stamp> ArrivalWatch::take()
{
    std::vector<Stamp> taken;
    {
        const std::lock_guard lock(mutex_);
        taken.swap(stamps_);
        doubtful_ = false;
        ++generation_;
    }
    // Characters that came after the read wait now: the thread counts them at once, with no edge to come.
    wake();
    return taken;
}

void ArrivalWatch::wake()
{
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake_, &one, sizeof one);
}

void ArrivalWatch::run()
{
    for (;;) {
        epoll_event events[2];
        const int ready = ::epoll_wait(poll_, events, 2, -1);
        // Unwatchable: the thread ends, nothing more is stamped and the owner keeps the times of its reads.
        if (ready < 0 && errno != EINTR)
            return;
        for (int i = 0; i < ready; ++i)
            if (events[i].data.fd == wake_)
                drain(wake_);
        {
            const std::lock_guard lock(mutex_);
            if (stopping_)
                return;
        }
        measure();
    }
}

void ArrivalWatch::measure()
{
    for (;;) {
        uint64_t generation = 0;
        {
            const std::lock_guard lock(mutex_);
            generation = generation_;
        }
        // Counted before the clock is read, so that every character counted had arrived by the stamp.
        int waiting = 0;
        if (::ioctl(fd_, FIONREAD, &waiting) != 0 || waiting < 0)
            waiting = 0;
        const MonoTime at = MonoClock::now();

        const std::lock_guard lock(mutex_);
        // A take in between may have read what was counted: count again.
        if (generation != generation_)
            continue;
        const auto count = static_cast<size_t>(waiting);
        if (!stamps_.empty() && count < stamps_.back().count) {
            // Fewer waiting than before with no take: read by someone else (or by the owner a moment before
            // its take). Which characters the counts meant is no longer known.
            doubtful_ = true;
            stamps_.clear();
        }
        // The same count again is a wake-up without news (the device's driver may wake its readers twice).
        if (count > 0 && !doubtful_ && (stamps_.empty() || count > stamps_.back().count))
            stamps_.push_back(Stamp{at, count});
        return;
    }
}

} // namespace kr572
