/*
 * kr572-clock-shim: an LD_PRELOAD library that stands in for the calls that set the PC clock, so that tests,
 * end-to-end runs and benchmarks of kr572-settime never move the real clock. It never calls the real ones.
 *
 * Intercepted: clock_settime(2) and settimeofday(2). Each call appends one line to the log, if any:
 *     <function> <clock id> <requested seconds>.<requested nanoseconds, 9 digits> <CLOCK_REALTIME at the call, ns> <errno returned>
 * for example "clock_settime 0 1767225600.400000000 1767225612345678901 0"; settimeofday logs clock id -1 and
 * its microseconds as nanoseconds.
 *
 * Environment:
 *     KR572_SHIM_LOG    the file to append to (created 0600); no log when unset or empty.
 *     KR572_SHIM_ERRNO  when set to a number other than 0, every call fails with that errno (1 = EPERM) and
 *                       returns -1; otherwise every call returns 0.
 *
 * Plain C with no sanitizer: a sanitizer's runtime must come first in LD_PRELOAD, this library after it.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

static int shimErrno(void)
{
    const char* text = getenv("KR572_SHIM_ERRNO");
    if (text == NULL || *text == '\0')
        return 0;
    return atoi(text);
}

static int record(const char* function, long clockId, long long sec, long nsec)
{
    const int error = shimErrno();
    const char* path = getenv("KR572_SHIM_LOG");
    if (path != NULL && *path != '\0') {
        struct timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        char line[160];
        const int length = snprintf(line, sizeof line, "%s %ld %lld.%09ld %lld %d\n", function, clockId, sec, nsec,
                                    (long long)now.tv_sec * 1000000000LL + now.tv_nsec, error);
        /* One write of one line with O_APPEND, so that lines from several processes do not interleave. */
        const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0) {
            /* The caller's answer does not depend on the log, so a failed write is let pass. */
            const ssize_t written = write(fd, line, (size_t)length);
            (void)written;
            close(fd);
        }
    }
    if (error != 0) {
        errno = error;
        return -1;
    }
    return 0;
}

int clock_settime(clockid_t clockId, const struct timespec* requested)
{
    return record("clock_settime", (long)clockId, (long long)requested->tv_sec, requested->tv_nsec);
}

int settimeofday(const struct timeval* requested, const struct timezone* zone)
{
    (void)zone;
    if (requested == NULL)
        return record("settimeofday", -1, 0, 0);
    return record("settimeofday", -1, (long long)requested->tv_sec, (long)requested->tv_usec * 1000L);
}
