#pragma once

#include "common/PanelFields.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>

namespace kr572 {

// Stamps characters as they become readable on a descriptor, on a thread of its own, so that a busy event
// thread (a settings write, a box) does not make a record look later than it came. It never reads: the owner
// reads as before and takes the stamp for what it read.
class ArrivalWatch {
public:
    struct Stamp {
        MonoTime at;
        size_t count; // the oldest characters the owner has not yet taken, all of which had arrived by `at`
    };

    // Watches fd until destroyed; fd must stay open that long. Throws std::system_error when the thread or
    // its wake-up descriptor cannot be made.
    explicit ArrivalWatch(int fd);
    ~ArrivalWatch();
    ArrivalWatch(const ArrivalWatch&) = delete;
    ArrivalWatch& operator=(const ArrivalWatch&) = delete;

    // Called by the owner after each read from fd, before any other: the stamp of the characters that read
    // began with, if the watch saw them first; the watch then looks out for the next ones.
    std::optional<Stamp> take();

private:
    void run();
    void wake();
    void waitForWake();

    const int fd_;
    int wake_ = -1; // an eventfd: taken characters, or the end
    std::mutex mutex_;
    uint64_t generation_ = 0; // one more at every take(): a stamp made across a take is thrown away
    std::optional<Stamp> stamp_;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace kr572
