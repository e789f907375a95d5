#include "settings/PortMap.h"

#include "common/Failure.h"
#include "settings/Keys.h"

namespace kr572::settings {

std::string defaultDevicePath(int port)
{
    return "/dev/ttyS" + std::to_string(port - 1);
}

std::string devicePath(SettingsStore& store, int port)
{
    const std::string fallback = defaultDevicePath(port);
    try {
        return store.ReadSetting(Application, PortsSection, "Com" + std::to_string(port), fallback);
    } catch (const Failure&) {
        return fallback;
    }
}

} // namespace kr572::settings
