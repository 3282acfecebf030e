#include "scrivane/platform/interrupt.h"

#include <signal.h>

#include <atomic>

namespace scrivane {

namespace platform {
namespace {

std::atomic<int> interruptFlag{0};
static_assert(std::atomic<int>::is_always_lock_free, "the handler needs a lock-free flag");

extern "C" void OnInterrupt(int) { interruptFlag.store(1, std::memory_order_relaxed); }

}  // namespace

int InstallInterruptHandler() {
    // A process started with SIGINT ignored (a shell script's background
    // job, say) is not meant to see the terminal's Ctrl-C: it stays ignored
    // and the flag is never set.
    struct sigaction inherited {};
    if (sigaction(SIGINT, nullptr, &inherited) == 0 && !(inherited.sa_flags & SA_SIGINFO) &&
        inherited.sa_handler == SIG_IGN) {
        return 0;
    }
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    return sigaction(SIGINT, &action, nullptr) == 0 ? 0 : -1;
}

int InterruptRequested() { return interruptFlag.load(std::memory_order_relaxed); }

void ResetInterrupt() { interruptFlag.store(0, std::memory_order_relaxed); }

int IgnoreBrokenPipe() {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    return sigaction(SIGPIPE, &action, nullptr) == 0 ? 0 : -1;
}

}  // namespace platform

}  // namespace scrivane
