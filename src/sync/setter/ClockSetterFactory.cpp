#include "sync/setter/ClockSetterFactory.h"

#include "sync/setter/DryRunClockSetter.h"
#include "sync/setter/HelperClockSetter.h"
#include "sync/setter/SyncMethodSelector.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string_view>

namespace kr572 {

namespace {

constexpr const char* HelperName = "kr572-settime";

bool dryRun()
{
    const char* backend = std::getenv("KR572_CLOCK");
    return backend != nullptr && std::string_view(backend) == "dry-run";
}

} // namespace

std::unique_ptr<ClockSetter> makeClockSetter(const std::string& helperPath)
{
    if (dryRun())
        return std::make_unique<DryRunClockSetter>();
    return std::make_unique<HelperClockSetter>(helperPath);
}

std::unique_ptr<ClockSetter> makeSyncClockSetter(const std::string& helperPath)
{
    return std::make_unique<SyncMethodSelector>(makeClockSetter(helperPath), dryRun() ? &std::cerr : nullptr);
}

std::string defaultHelperPath()
{
    // Beside the program in a build tree; in libexec relative to it wherever the tree was installed; else the
    // configured place.
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length > 0) {
        const std::string program(self, size_t(length));
        const size_t slash = program.rfind('/');
        if (slash != std::string::npos) {
            const std::string dir = program.substr(0, slash + 1);
            for (const std::string& candidate : {dir + HelperName, dir + "../libexec/kr572/" + HelperName}) {
                if (access(candidate.c_str(), X_OK) == 0)
                    return candidate;
            }
        }
    }
    return std::string(KR572_LIBEXEC_DIR) + "/" + HelperName;
}

} // namespace kr572
