#include "sync/setter/SyncTargetFactory.h"

#include "sync/chrony/ChronySampleSender.h"
#include "sync/chrony/ChronyTarget.h"
#include "sync/chrony/DryRunSampleSink.h"
#include "sync/setter/DryRunStepper.h"
#include "sync/setter/HelperClockSetter.h"
#include "sync/setter/StepTarget.h"

#include <unistd.h>

#include <cstdlib>
#include <string_view>

namespace kr572 {

namespace {
constexpr const char* HelperName = "kr572-settime";
} // namespace

std::unique_ptr<SyncTarget> makeSyncTarget(const SyncChoice& choice, const std::string& helperPath,
                                           std::ostream* dryRun, TimeServiceProbe* probe)
{
    switch (choice.method) {
    case SyncMethod::Step: {
        std::unique_ptr<ClockStepper> stepper;
        if (dryRun)
            stepper = std::make_unique<DryRunStepper>(*dryRun);
        else
            stepper = std::make_unique<HelperClockSetter>(helperPath);
        return std::make_unique<StepTarget>(std::move(stepper), choice.offset, probe);
    }
    case SyncMethod::Chrony: {
        std::unique_ptr<chrony::SampleSink> sink;
        if (dryRun)
            sink = std::make_unique<chrony::DryRunSampleSink>(choice.chronySocket, *dryRun);
        else
            sink = std::make_unique<chrony::ChronySampleSender>(choice.chronySocket);
        return std::make_unique<chrony::ChronyTarget>(std::move(sink), choice.offset);
    }
    case SyncMethod::None:
        break;
    }
    return std::make_unique<NoSyncTarget>();
}

bool dryRunAsked()
{
    const char* backend = std::getenv("KR572_CLOCK");
    return backend != nullptr && std::string_view(backend) == "dry-run";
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
