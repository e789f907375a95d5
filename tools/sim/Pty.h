#pragma once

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

    // Writes what the line takes now; the rest is lost, as on a line nobody reads. False if nothing could go.
    bool send(std::string_view bytes);
    // What the reader wrote since the last call; empty when nothing waits.
    std::string receive();

private:
    bool openFarEndBriefly(bool flushInput);

    int master_ = -1;
    std::string devicePath_;
};

} // namespace kr572::sim
