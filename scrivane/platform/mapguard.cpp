#include "scrivane/platform/mapguard.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>

namespace scrivane {

namespace platform {

namespace {

// Ranges are read by the handler without a lock: a slot is published by
// storing its end last and withdrawn by clearing its end first.
struct Guard {
    std::atomic<uintptr_t> begin{0};
    std::atomic<uintptr_t> end{0};  // 0: slot free
    std::atomic<int> faulted{0};
};

constexpr int kSlots = 32;
Guard guards[kSlots];
std::mutex slotLock;  // taken by GuardMapping/UnguardMapping only, never by the handler
struct sigaction previousAction;
std::atomic<bool> installed{false};
uintptr_t pageSize = 4096;

void OnBusError(int, siginfo_t* info, void*) {
    const uintptr_t address = reinterpret_cast<uintptr_t>(info->si_addr);
    for (Guard& guard : guards) {
        const uintptr_t end = guard.end.load(std::memory_order_acquire);
        if (end == 0 || address < guard.begin.load(std::memory_order_relaxed) || address >= end) continue;
        void* page = reinterpret_cast<void*>(address & ~(pageSize - 1));
        if (mmap(page, pageSize, PROT_READ, MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS, -1, 0) != MAP_FAILED) {
            guard.faulted.store(1, std::memory_order_relaxed);
            return;  // the read is repeated and sees zeros
        }
        break;
    }
    // Not ours (or the page could not be replaced): the access faults again
    // under the earlier action.
    sigaction(SIGBUS, &previousAction, nullptr);
}

bool Install() {
    if (installed.load()) return true;
    pageSize = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    struct sigaction action = {};
    action.sa_sigaction = OnBusError;
    action.sa_flags = SA_SIGINFO | SA_RESTART | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    if (sigaction(SIGBUS, &action, &previousAction) != 0) return false;
    installed.store(true);
    return true;
}

}  // namespace

int GuardMapping(const void* begin, size_t length) {
    if (begin == nullptr || length == 0) return -1;
    std::lock_guard<std::mutex> hold(slotLock);
    if (!Install()) return -1;
    for (int slot = 0; slot < kSlots; ++slot) {
        Guard& guard = guards[slot];
        if (guard.end.load() != 0) continue;
        guard.faulted.store(0);
        guard.begin.store(reinterpret_cast<uintptr_t>(begin));
        guard.end.store(reinterpret_cast<uintptr_t>(begin) + length, std::memory_order_release);
        return slot;
    }
    return -1;
}

void UnguardMapping(int slot) {
    if (slot < 0 || slot >= kSlots) return;
    std::lock_guard<std::mutex> hold(slotLock);
    guards[slot].end.store(0, std::memory_order_release);
}

bool MappingFaulted(int slot) {
    return slot >= 0 && slot < kSlots && guards[slot].faulted.load(std::memory_order_relaxed) != 0;
}

}  // namespace platform

}  // namespace scrivane
