#include "link/qt/ArrivalWatch.h"

#include <cerrno>
#include <system_error>
#include <utility>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace kr572 {

ArrivalWatch::ArrivalWatch(int fd) : fd_(fd)
{
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_ < 0)
        throw std::system_error(errno, std::generic_category(), "eventfd");
    try {
        thread_ = std::thread(&ArrivalWatch::run, this);
    } catch (...) {
        ::close(wake_);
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
    ::close(wake_);
}

std::optional<ArrivalWatch::Stamp> ArrivalWatch::take()
{
    std::optional<Stamp> stamp;
    {
        const std::lock_guard lock(mutex_);
        stamp = std::exchange(stamp_, std::nullopt);
        ++generation_;
    }
    wake();
    return stamp;
}

void ArrivalWatch::wake()
{
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake_, &one, sizeof one);
}

void ArrivalWatch::waitForWake()
{
    pollfd woken{wake_, POLLIN, 0};
    while (::poll(&woken, 1, -1) < 0 && errno == EINTR) {
    }
    uint64_t count = 0;
    [[maybe_unused]] const ssize_t n = ::read(wake_, &count, sizeof count);
}

void ArrivalWatch::run()
{
    for (;;) {
        uint64_t generation = 0;
        {
            const std::lock_guard lock(mutex_);
            if (stopping_)
                return;
            generation = generation_;
        }
        pollfd watched[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
        if (::poll(watched, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            // Unwatchable: the owner stamps at its reads instead.
            waitForWake();
            continue;
        }
        if (watched[1].revents != 0) {
            uint64_t count = 0;
            [[maybe_unused]] const ssize_t n = ::read(wake_, &count, sizeof count);
            continue;
        }
        // Counted before the clock is read, so that every character counted had arrived by the stamp.
        int waiting = 0;
        if (::ioctl(fd_, FIONREAD, &waiting) != 0)
            waiting = 0;
        const MonoTime at = MonoClock::now();
        {
            const std::lock_guard lock(mutex_);
            // A take since the generation was read may have read these very characters already.
            if (generation == generation_ && waiting > 0)
                stamp_ = Stamp{at, static_cast<size_t>(waiting)};
        }
        // The descriptor stays readable (or hung up) until the owner reads: nothing to see before its take.
        waitForWake();
    }
}

} // namespace kr572
