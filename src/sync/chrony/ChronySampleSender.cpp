#include "sync/chrony/ChronySampleSender.h"

#include "common/Failure.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace kr572::chrony {

ChronySampleSender::ChronySampleSender(std::string socketPath) : socketPath_(std::move(socketPath))
{
}

ChronySampleSender::~ChronySampleSender()
{
    if (socket_ >= 0)
        close(socket_);
}

void ChronySampleSender::send(const SockSample& sample)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socketPath_.size() >= sizeof address.sun_path)
        throw Failure("the path " + socketPath_ + " is too long for a socket");
    std::memcpy(address.sun_path, socketPath_.c_str(), socketPath_.size() + 1);

    if (socket_ < 0) {
        socket_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (socket_ < 0)
            throw Failure(std::string("no socket for chronyd could be made: ") + std::strerror(errno));
    }
    ssize_t sent = -1;
    do {
        sent = sendto(socket_, &sample, sizeof sample, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&address),
                      sizeof address);
    } while (sent < 0 && errno == EINTR);
    if (sent == static_cast<ssize_t>(sizeof sample))
        return;
    const int error = sent < 0 ? errno : EMSGSIZE;
    switch (error) {
    case ENOENT:
    case ECONNREFUSED:
        throw Failure("no socket " + socketPath_ + " (is chronyd running?)");
    case EACCES:
    case EPERM:
        throw Failure("no right to write " + socketPath_);
    case EAGAIN:
    case ENOBUFS:
        throw Failure("chronyd is not reading " + socketPath_);
    default:
        throw Failure(socketPath_ + ": " + std::strerror(error));
    }
}

} // namespace kr572::chrony
