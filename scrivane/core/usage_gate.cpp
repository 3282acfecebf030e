#include "scrivane/core/usage_gate.h"

#include <cassert>

namespace scrivane {

void UsageGate::init() {
    users.store(0);
    exclusiveWaiting.store(0);
    wakeEvent.reset();
}

void UsageGate::destroy() { assert(users.load() == 0 && "UsageGate destroyed with users inside"); }

void UsageGate::enterShared() {
    entrance.lock();
    users.increment();
    entrance.unlock();
}

void UsageGate::leaveShared() {
    users.decrement();
    if (exclusiveWaiting.load() == 1) wakeEvent.set();
}

void UsageGate::enterExclusive() {
    entrance.lock();
    exclusiveWaiting.store(1);
    // Both the flag and `users` are sequentially consistent: a shared user that
    // leaves either is seen here as gone or sees the flag and signals the event.
    // A time-out or a stale signal only leads to one more test.
    while (users.load() > 0) wakeEvent.wait(ExclusiveRecheckMs);
    users.increment();
}

void UsageGate::leaveExclusive() {
    users.decrement();
    exclusiveWaiting.store(0);
    entrance.unlock();
}

}  // namespace scrivane
