#pragma once

#include <optional>
#include <string>

namespace kr572::sim {

// The --link symbolic link: points at the current device, gone while there is none and at exit.
class DeviceLink {
public:
    explicit DeviceLink(std::optional<std::string> path);
    ~DeviceLink();
    DeviceLink(const DeviceLink&) = delete;
    DeviceLink& operator=(const DeviceLink&) = delete;

    // Replaces an existing link at once; refuses to replace anything that is not a symbolic link.
    void pointAt(const std::string& device);
    // Removes the link only while it is still ours.
    void remove();

private:
    std::optional<std::string> path_;
    std::string target_;
};

} // namespace kr572::sim
