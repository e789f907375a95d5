#pragma once

#include <csignal>
#include <string>
#include <string_view>

namespace kr572::sim {

// The master side of a raw pseudo-terminal pair; the far end (devicePath) is for the panel.
class Pty {
public:
    Pty();
    ~Pty();
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    int fd() const { return master_; }
    const std::string& devicePath() const { return devicePath_; }

    // Whether anyone has the far end open. The kernel reports a hang-up only once the far end has been opened
    // and closed, so the constructor opens it once.
    bool readerPresent() const;
    // Discards what the last reader left unread, so the next one gets no stale records, and puts the line back
    // into raw mode in case the reader changed it.
    void forgetReader();

    // Writes all of `bytes`, waiting with `waitMask` whenever the line is full. False when the reader goes
    // away or a signal ends the wait first; the rest is then lost.
    bool send(std::string_view bytes, const sigset_t& waitMask);
    // What the reader wrote since the last call; empty when nothing waits.
    std::string receive();

private:
    bool openFarEndBriefly(bool flushInput);

    int master_ = -1;
    std::string devicePath_;
};

} // namespace kr572::sim
