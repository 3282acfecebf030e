#pragma once
// UsageGate: many shared users at a time, or one exclusive user alone.
//
// Shared users pay one short pass through the entrance and one interlocked
// increment to enter, and one interlocked decrement to leave. An exclusive user
// takes the entrance and keeps it, which shuts out new shared users and other
// exclusive users, then waits until the shared users already inside have left.
// So an exclusive user is preferred over shared users that arrive after it.
//
// The gate is embedded in the object it guards. No operation fails or returns
// a result; any thread may call any of them. Not reentrant for the exclusive
// side: a thread that holds the gate exclusively must not enter it exclusively
// again.
#include <cstdint>

#include "scrivane/platform/counter.h"
#include "scrivane/platform/event.h"
#include "scrivane/platform/lock.h"

namespace scrivane {

struct UsageGate {
    // Each wait of an exclusive user ends after this long, and `users` is tested again.
    static constexpr int ExclusiveRecheckMs = 2000;

    UsageGate() { init(); }
    UsageGate(const UsageGate&) = delete;
    UsageGate& operator=(const UsageGate&) = delete;

    // Resets the gate to empty: no users, nobody waiting, event not signalled.
    // Only while no thread is inside or waiting.
    void init();
    // Nothing may be inside. The lock and the event die with the gate itself.
    void destroy();

    // Blocks while an exclusive user holds, or waits for, the gate.
    void enterShared();
    void leaveShared();
    // Returns once every shared user that was inside has left.
    void enterExclusive();
    void leaveExclusive();

    // Threads inside: shared users, plus 1 while the exclusive user holds the
    // gate. Changed only by interlocked operations, since shared users leave
    // without the entrance.
    platform::AtomicCounter users;
    // Held briefly by entering shared users, and for the whole exclusive period.
    platform::RecursiveLock entrance;
    // Signalled by leaving shared users while an exclusive user waits.
    platform::AutoResetEvent wakeEvent;
    // 1 from the moment an exclusive user has the entrance until it leaves, else 0.
    platform::AtomicCounter exclusiveWaiting;
};

}  // namespace scrivane
