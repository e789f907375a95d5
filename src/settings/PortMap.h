#pragma once

#include "settings/SettingsStore.h"

#include <string>

namespace kr572::settings {

// /dev/ttyS0 for Com1 up to /dev/ttyS8 for Com9.
std::string defaultDevicePath(int port);

// The device of port n: the key "Com<n>" of the section "Ports", written by nobody but the user; the default when
// the key is absent or the file cannot be read (the opening then names the path it tried).
std::string devicePath(SettingsStore& store, int port);

} // namespace kr572::settings
