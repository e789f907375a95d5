#include "DeviceLink.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace kr572::sim {

DeviceLink::DeviceLink(std::optional<std::string> path) : path_(std::move(path)) {}

DeviceLink::~DeviceLink()
{
    remove();
}

void DeviceLink::pointAt(const std::string& device)
{
    if (!path_)
        return;
    struct stat existing {};
    if (lstat(path_->c_str(), &existing) == 0 && !S_ISLNK(existing.st_mode))
        throw std::runtime_error("--link: " + *path_ + " exists and is not a symbolic link");
    // Made beside it and renamed over it, so the path never names nothing while it changes.
    const std::string fresh = *path_ + ".new-" + std::to_string(getpid());
    unlink(fresh.c_str());
    if (symlink(device.c_str(), fresh.c_str()) != 0 || rename(fresh.c_str(), path_->c_str()) != 0) {
        const std::string reason = std::strerror(errno);
        unlink(fresh.c_str());
        throw std::runtime_error("--link: cannot link " + *path_ + " to " + device + ": " + reason);
    }
    target_ = device;
}

void DeviceLink::remove()
{
    if (!path_ || target_.empty())
        return;
    char current[4096];
    const ssize_t n = readlink(path_->c_str(), current, sizeof current);
    if (n >= 0 && std::string(current, static_cast<std::size_t>(n)) == target_)
        unlink(path_->c_str());
    target_.clear();
}

} // namespace kr572::sim
