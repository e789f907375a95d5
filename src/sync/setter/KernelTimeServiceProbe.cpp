#include "sync/setter/KernelTimeServiceProbe.h"

#include <sys/timex.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>
#include <utility>

namespace kr572 {

namespace {

struct KnownService {
    std::string_view comm;
    std::string_view name;
    int rank; // when several run, the lowest rank is named
};

// comm holds at most 15 characters: systemd-timesyncd shows as "systemd-timesyn". ntpd is refined by its
// command line (ntpsec and openntpd both call their daemon ntpd).
constexpr std::array<KnownService, 6> Known{{
    {"systemd-timesyn", "systemd-timesyncd", 0},
    {"systemd-timesyncd", "systemd-timesyncd", 0},
    {"chronyd", "chronyd", 1},
    {"openntpd", "openntpd", 2},
    {"ntpd", "ntpd", 3},
    {"phc2sys", "phc2sys", 4},
}};

std::string firstLine(const std::filesystem::path& path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

std::string commandLine(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::replace(text.begin(), text.end(), '\0', ' ');
    return text;
}

// openntpd's engines retitle themselves "ntpd: ntp engine" and the like; Debian runs ntpsec's as user ntpsec.
std::pair<std::string_view, int> ntpdVariant(const std::string& cmdline)
{
    if (cmdline.starts_with("ntpd: ") || cmdline.find("openntpd") != std::string::npos)
        return {"openntpd", 2};
    if (cmdline.find("ntpsec") != std::string::npos)
        return {"ntpsec", 2};
    return {"ntpd", 3};
}

bool allDigits(const std::string& text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

std::optional<KernelClockStatus> readKernelClockStatus()
{
    timex request{};
    request.modes = 0;
    const int state = adjtimex(&request);
    if (state < 0)
        return std::nullopt;
    return KernelClockStatus{state, request.status};
}

bool kernelClockDisciplined(const KernelClockStatus& status)
{
    return status.state != TIME_ERROR && (status.status & STA_UNSYNC) == 0;
}

std::optional<std::string> runningTimeService(const std::string& procRoot)
{
    std::error_code error;
    std::filesystem::directory_iterator entry(procRoot, error);
    if (error)
        return std::nullopt;
    std::optional<std::pair<std::string_view, int>> best;
    // Processes come and go during the scan: one that has gone simply reads as an empty comm.
    for (; entry != std::filesystem::directory_iterator(); entry.increment(error)) {
        if (error)
            break;
        if (!allDigits(entry->path().filename().string()))
            continue;
        const std::string comm = firstLine(entry->path() / "comm");
        const auto known = std::find_if(Known.begin(), Known.end(), [&](const KnownService& k) { return k.comm == comm; });
        if (known == Known.end())
            continue;
        std::pair<std::string_view, int> found{known->name, known->rank};
        if (known->comm == "ntpd")
            found = ntpdVariant(commandLine(entry->path() / "cmdline"));
        if (!best || found.second < best->second)
            best = found;
    }
    if (!best)
        return std::nullopt;
    return std::string(best->first);
}

KernelTimeServiceProbe::KernelTimeServiceProbe(std::string procRoot, StatusReader readStatus, Clock now)
    : procRoot_(std::move(procRoot)), readStatus_(std::move(readStatus)), now_(std::move(now))
{
}

std::optional<std::string> KernelTimeServiceProbe::rival()
{
    const std::optional<KernelClockStatus> status = readStatus_();
    if (!status || !kernelClockDisciplined(*status))
        return std::nullopt;
    if (std::optional<std::string> name = runningService())
        return name;
    return std::string(AnotherTimeService);
}

std::optional<std::string> KernelTimeServiceProbe::runningService()
{
    const auto now = now_();
    if (!scannedAt_ || now - *scannedAt_ >= ScanInterval) {
        scanned_ = runningTimeService(procRoot_);
        scannedAt_ = now;
    }
    return scanned_;
}

} // namespace kr572
