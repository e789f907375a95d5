#include "common/Trace.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace kr572 {

namespace {

int traceFile()
{
    static const int fd = [] {
        const char* path = std::getenv("KR572_TRACE");
        if (!path || !*path)
            return -1;
        return ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    }();
    return fd;
}

} // namespace

bool tracing()
{
    return traceFile() >= 0;
}

void trace(std::string_view event, std::string_view detail)
{
    const int fd = traceFile();
    if (fd < 0)
        return;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    char stamp[32];
    const int n = std::snprintf(stamp, sizeof stamp, "%lld ",
                                static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
    std::string line(stamp, static_cast<size_t>(n));
    line.append(event);
    if (!detail.empty()) {
        line += ' ';
        for (char c : detail)
            line += (c == '\n' || c == '\r') ? '|' : c;
    }
    line += '\n';
    // One write per line, so that lines from the panel and its helper never interleave.
    (void)!::write(fd, line.data(), line.size());
}

} // namespace kr572
