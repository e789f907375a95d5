#pragma once

#include "common/PanelFields.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace kr572 {

// Stamps characters as they arrive on a descriptor, on a thread of its own, so that a busy event thread (a
// settings write, a box) does not make a record look later than it came. It never reads: the owner reads as
// before and takes the stamps for what it read, so a stamp is never earlier than the characters it covers as
// long as nobody else reads the device. Another reader shows when it leaves fewer waiting than were counted
// (from then until the next take nothing is stamped); one whose take new arrivals make up before the watch
// counts again does not, and can make a stamp early by as long as the owner was kept from reading.
class ArrivalWatch {
public:
    struct Stamp {
        MonoTime at;
        size_t count; // the oldest characters the owner has not yet taken, all of which had arrived by `at`
    };

    // Watches fd until destroyed; fd must stay open that long. Throws std::system_error when the thread or
    // its descriptors cannot be made.
    explicit ArrivalWatch(int fd);
    ~ArrivalWatch();
    ArrivalWatch(const ArrivalWatch&) = delete;
    ArrivalWatch& operator=(const ArrivalWatch&) = delete;

    // Called by the owner after each read from fd, before any other: the stamps of the characters that read
    // began with, in arrival order (counts rising), for those the watch saw arrive.
    std::vector<Stamp> take();

private:
    void run();
    void measure();
    void wake();

    const int fd_;
    int wake_ = -1; // an eventfd: a take, or the end
    int poll_ = -1; // epoll: each arrival is an edge, even with characters still unread
    std::mutex mutex_;
    uint64_t generation_ = 0; // one more at every take(): a count made across a take is measured again
    std::vector<Stamp> stamps_; // counts rise strictly, so no more than the device's input queue holds
    bool doubtful_ = false; // the count fell since the last take: no stamps until the next
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace kr572
