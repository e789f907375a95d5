/*
 * kr572-bench-write-trace: preloaded into kr572-sim by bench/run. Every write(2) whose last byte written is a
 * carriage return (a record's end leaving), and every write of more than 64 bytes (noise), appends
 * "<CLOCK_MONOTONIC ns after the write> write <bytes asked> <bytes written or -errno>" to $KR572_BENCH_WRITE_TRACE.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

typedef ssize_t (*Write)(int fd, const void* buffer, size_t count);

static Write realWrite;
static int traceFd = -2;

ssize_t write(int fd, const void* buffer, size_t count)
{
    if (realWrite == NULL)
        realWrite = (Write)dlsym(RTLD_NEXT, "write");
    const ssize_t result = realWrite(fd, buffer, count);
    const int error = errno;
    if (fd == traceFd)
        return result;
    const int endsRecord = result > 0 && ((const char*)buffer)[result - 1] == '\r';
    if (endsRecord || count > 64) {
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (traceFd == -2) {
            const char* path = getenv("KR572_BENCH_WRITE_TRACE");
            traceFd = path != NULL && *path != '\0' ? open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600) : -1;
        }
        if (traceFd >= 0) {
            char line[96];
            const int length = snprintf(line, sizeof line, "%lld write %zu %zd\n",
                                        (long long)now.tv_sec * 1000000000LL + now.tv_nsec, count,
                                        result >= 0 ? result : (ssize_t)-error);
            realWrite(traceFd, line, (size_t)length);
        }
    }
    errno = error;
    return result;
}
