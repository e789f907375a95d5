// kr572-clock-shim-probe: reads, sets and waits on the wall clock every way the panel, its helper and the
// simulator can (libc, libstdc++, Qt), for the clock shim's test. Each result is measured against the kernel's
// own clocks, read by system call past any shim.
//
//   read                 "<way> <reading minus the real clock, ns>" per way of reading
//   set SEC NSEC         clock_settime(CLOCK_REALTIME): "set <result> <errno>"
//   settimeofday SEC US  settimeofday: "set <result> <errno>"
//   waits MS             "<way> <result> <monotonic ns waited>" per way of waiting MS past the wall clock's now
//   sleep-ahead MS       "waiting", then clock_nanosleep until MS past the wall clock's now: "slept <ns>"

#include <QDateTime>

#include <pthread.h>
#include <semaphore.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <mutex>
#include <thread>

namespace {

constexpr long long NanosPerSecond = 1'000'000'000;

long long kernelNow(clockid_t clock)
{
    timespec t{};
    syscall(SYS_clock_gettime, clock, &t);
    return t.tv_sec * NanosPerSecond + t.tv_nsec;
}

long long nanosOf(const timespec& t)
{
    return t.tv_sec * NanosPerSecond + t.tv_nsec;
}

timespec timespecOf(long long nanos)
{
    return timespec{time_t(nanos / NanosPerSecond), long(nanos % NanosPerSecond)};
}

long long readClock(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return nanosOf(t);
}

void print(const char* way, long long reading, long long real)
{
    std::printf("%s %lld\n", way, reading - real);
}

void readAll()
{
    struct Way {
        const char* name;
        clockid_t kernelClock;
        std::function<long long()> read;
    };
    const Way ways[] = {
        {"clock_gettime_realtime", CLOCK_REALTIME, [] { return readClock(CLOCK_REALTIME); }},
        {"clock_gettime_coarse", CLOCK_REALTIME, [] { return readClock(CLOCK_REALTIME_COARSE); }},
        {"clock_gettime_tai", CLOCK_TAI, [] { return readClock(CLOCK_TAI); }},
        {"gettimeofday", CLOCK_REALTIME,
         [] {
             timeval t{};
             gettimeofday(&t, nullptr);
             return t.tv_sec * NanosPerSecond + t.tv_usec * 1000LL;
         }},
        {"time", CLOCK_REALTIME, [] { return static_cast<long long>(time(nullptr)) * NanosPerSecond; }},
        {"timespec_get", CLOCK_REALTIME,
         [] {
             timespec t{};
             timespec_get(&t, TIME_UTC);
             return nanosOf(t);
         }},
        {"system_clock", CLOCK_REALTIME,
         [] {
             return static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                               std::chrono::system_clock::now().time_since_epoch())
                                               .count());
         }},
        {"qt_msecs", CLOCK_REALTIME, [] { return QDateTime::currentMSecsSinceEpoch() * 1'000'000LL; }},
        {"qt_local", CLOCK_REALTIME,
         [] { return QDateTime::currentDateTime().toMSecsSinceEpoch() * 1'000'000LL; }},
        {"monotonic", CLOCK_MONOTONIC, [] { return readClock(CLOCK_MONOTONIC); }},
    };
    for (const Way& way : ways) {
        const long long real = kernelNow(way.kernelClock);
        print(way.name, way.read(), real);
    }
}

// One way of waiting until the wall clock reads `deadline`; answers an errno value, 0 when woken.
using Wait = std::function<int(const timespec& deadline)>;

void waitAll(long long ms)
{
    static pthread_mutex_t held = PTHREAD_MUTEX_INITIALIZER;
    pthread_mutex_lock(&held); // by this thread, so that the timed locks of another thread wait
    const auto otherThread = [](const Wait& wait) {
        return [wait](const timespec& deadline) {
            int result = -1;
            std::thread([&] { result = wait(deadline); }).join();
            return result;
        };
    };
    struct Way {
        const char* name;
        clockid_t deadlineClock;
        Wait wait;
    };
    const Way ways[] = {
        {"clock_nanosleep", CLOCK_REALTIME,
         [](const timespec& d) { return clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &d, nullptr); }},
        {"cond_timedwait", CLOCK_REALTIME,
         [](const timespec& d) {
             pthread_cond_t cond = PTHREAD_COND_INITIALIZER;
             pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
             pthread_mutex_lock(&mutex);
             int result;
             while ((result = pthread_cond_timedwait(&cond, &mutex, &d)) == 0) {
             }
             pthread_mutex_unlock(&mutex);
             return result;
         }},
        {"cond_timedwait_monotonic", CLOCK_MONOTONIC,
         [](const timespec& d) {
             pthread_condattr_t attributes;
             pthread_condattr_init(&attributes);
             pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
             pthread_cond_t cond;
             pthread_cond_init(&cond, &attributes);
             pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
             pthread_mutex_lock(&mutex);
             int result;
             while ((result = pthread_cond_timedwait(&cond, &mutex, &d)) == 0) {
             }
             pthread_mutex_unlock(&mutex);
             pthread_cond_destroy(&cond);
             return result;
         }},
        {"cond_clockwait", CLOCK_REALTIME,
         [](const timespec& d) {
             pthread_cond_t cond = PTHREAD_COND_INITIALIZER;
             pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
             pthread_mutex_lock(&mutex);
             int result;
             while ((result = pthread_cond_clockwait(&cond, &mutex, CLOCK_REALTIME, &d)) == 0) {
             }
             pthread_mutex_unlock(&mutex);
             return result;
         }},
        {"sem_timedwait", CLOCK_REALTIME,
         [](const timespec& d) {
             sem_t sem;
             sem_init(&sem, 0, 0);
             const int result = sem_timedwait(&sem, &d) == 0 ? 0 : errno;
             sem_destroy(&sem);
             return result;
         }},
        {"sem_clockwait", CLOCK_REALTIME,
         [](const timespec& d) {
             sem_t sem;
             sem_init(&sem, 0, 0);
             const int result = sem_clockwait(&sem, CLOCK_REALTIME, &d) == 0 ? 0 : errno;
             sem_destroy(&sem);
             return result;
         }},
        {"mutex_timedlock", CLOCK_REALTIME, otherThread([](const timespec& d) {
             return pthread_mutex_timedlock(&held, &d);
         })},
        {"mutex_clocklock", CLOCK_REALTIME, otherThread([](const timespec& d) {
             return pthread_mutex_clocklock(&held, CLOCK_REALTIME, &d);
         })},
        {"condition_variable", CLOCK_REALTIME,
         [](const timespec& d) {
             std::mutex mutex;
             std::condition_variable cond;
             std::unique_lock lock(mutex);
             const auto deadline = std::chrono::system_clock::time_point(
                 std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(nanosOf(d))));
             while (cond.wait_until(lock, deadline) == std::cv_status::no_timeout) {
             }
             return ETIMEDOUT;
         }},
    };
    for (const Way& way : ways) {
        const timespec deadline = timespecOf(readClock(way.deadlineClock) + ms * 1'000'000LL);
        const long long start = kernelNow(CLOCK_MONOTONIC);
        const int result = way.wait(deadline);
        std::printf("%s %d %lld\n", way.name, result, kernelNow(CLOCK_MONOTONIC) - start);
    }
    pthread_mutex_unlock(&held);
}

int usage()
{
    std::fputs("usage: kr572-clock-shim-probe read | set SEC NSEC | settimeofday SEC USEC | waits MS | sleep-ahead MS\n",
               stderr);
    return 2;
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc < 2)
        return usage();
    const std::string command = argv[1];
    if (command == "read" && argc == 2) {
        readAll();
    } else if (command == "set" && argc == 4) {
        const timespec requested{time_t(std::atoll(argv[2])), std::atol(argv[3])};
        const int result = clock_settime(CLOCK_REALTIME, &requested);
        std::printf("set %d %d\n", result, result == 0 ? 0 : errno);
    } else if (command == "settimeofday" && argc == 4) {
        const timeval requested{time_t(std::atoll(argv[2])), suseconds_t(std::atol(argv[3]))};
        const int result = settimeofday(&requested, nullptr);
        std::printf("set %d %d\n", result, result == 0 ? 0 : errno);
    } else if (command == "waits" && argc == 3) {
        waitAll(std::atoll(argv[2]));
    } else if (command == "sleep-ahead" && argc == 3) {
        const timespec deadline = timespecOf(readClock(CLOCK_REALTIME) + std::atoll(argv[2]) * 1'000'000LL);
        const long long start = kernelNow(CLOCK_MONOTONIC);
        std::printf("waiting\n");
        std::fflush(stdout);
        clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &deadline, nullptr);
        std::printf("slept %lld\n", kernelNow(CLOCK_MONOTONIC) - start);
    } else {
        return usage();
    }
    return 0;
}
