#include "Pty.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <termios.h>
#include <unistd.h>

namespace kr572::sim {

namespace {

[[noreturn]] void fail(const std::string& what)
{
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

void makeRaw(int fd)
{
    termios t{};
    if (tcgetattr(fd, &t) != 0)
        fail("tcgetattr");
    cfmakeraw(&t);
    cfsetispeed(&t, B9600);
    cfsetospeed(&t, B9600);
    if (tcsetattr(fd, TCSANOW, &t) != 0)
        fail("tcsetattr");
}

} // namespace

Pty::Pty()
{
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master_ < 0)
        fail("posix_openpt");
    try {
        if (grantpt(master_) != 0)
            fail("grantpt");
        if (unlockpt(master_) != 0)
            fail("unlockpt");
        char name[256];
        if (ptsname_r(master_, name, sizeof name) != 0)
            fail("ptsname");
        devicePath_ = name;
        makeRaw(master_);
        if (!openFarEndBriefly(false))
            fail("open " + devicePath_);
    } catch (...) {
        close(master_);
        throw;
    }
}

Pty::~Pty()
{
    if (master_ >= 0)
        close(master_);
}

bool Pty::readerPresent() const
{
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, 0) < 0)
        return false;
    return (p.revents & POLLHUP) == 0;
}

void Pty::forgetReader()
{
    tcflush(master_, TCIOFLUSH);
    // A new reader that already holds the device exclusively keeps it as it is; nothing was sent since.
    openFarEndBriefly(true);
}

bool Pty::openFarEndBriefly(bool flushInput)
{
    const int far = open(devicePath_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (far < 0)
        return false;
    // What was written to the master and not read waits on the far end's input side, not in the master.
    if (flushInput)
        tcflush(far, TCIFLUSH);
    termios t{};
    if (tcgetattr(far, &t) == 0) {
        cfmakeraw(&t);
        tcsetattr(far, TCSANOW, &t);
    }
    close(far);
    return true;
}

bool Pty::send(std::string_view bytes, const sigset_t& waitMask)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = write(master_, bytes.data() + sent, bytes.size() - sent);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0 || errno != EAGAIN)
            return false;
        pollfd p{master_, POLLOUT, 0};
        // A hang-up may come with room to write, yet nobody would read what follows.
        if (ppoll(&p, 1, nullptr, &waitMask) <= 0 || (p.revents & (POLLHUP | POLLERR | POLLNVAL)) ||
            !(p.revents & POLLOUT))
            return false;
    }
    return true;
}

std::string Pty::receive()
{
    std::string received;
    char buffer[512];
    for (;;) {
        const ssize_t n = read(master_, buffer, sizeof buffer);
        if (n > 0) {
            received.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // EAGAIN: nothing more; EIO: the far end is closed.
        return received;
    }
}

} // namespace kr572::sim
