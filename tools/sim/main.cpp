#include "SimOptions.h"
#include "Simulator.h"

#include <csignal>
#include <iostream>
#include <sched.h>
#include <string>
#include <sys/prctl.h>
#include <vector>

namespace {

// Records should leave on the instant: wake-ups are not deferred to batch timers, and a real-time priority,
// where granted, keeps ordinary work from delaying them. Without it the records only leave a little later.
void sharpenTiming()
{
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    sched_param priority{};
    priority.sched_priority = 10;
    sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &priority);
}

volatile std::sig_atomic_t stopRequested = 0;

extern "C" void requestStop(int)
{
    stopRequested = 1;
}

} // namespace

int main(int argc, char** argv)
{
    using namespace kr572::sim;

    SimOptions options;
    try {
        options = parseOptions(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const UsageError& e) {
        std::cerr << "kr572-sim: " << e.what() << "\nTry 'kr572-sim --help'.\n";
        return 2;
    }
    if (options.help) {
        std::cout << usageText();
        return 0;
    }
    if (options.version) {
        std::cout << "kr572-sim " << KR572_VERSION << '\n';
        return 0;
    }

    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigset_t waitMask;
    sigprocmask(SIG_BLOCK, &stopSignals, &waitMask);
    sigdelset(&waitMask, SIGINT);
    sigdelset(&waitMask, SIGTERM);
    struct sigaction onStop {};
    onStop.sa_handler = requestStop;
    sigemptyset(&onStop.sa_mask);
    sigaction(SIGINT, &onStop, nullptr);
    sigaction(SIGTERM, &onStop, nullptr);
    // A reader of our output that goes away must not take the link's removal with it.
    std::signal(SIGPIPE, SIG_IGN);

    sharpenTiming();
    try {
        Simulator simulator(options, std::cout, stopRequested, waitMask);
        simulator.run();
    } catch (const std::exception& e) {
        std::cerr << "kr572-sim: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
