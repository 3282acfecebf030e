#include "scrivane/util/randombytes.h"

#include "scrivane/platform/random.h"

#include <cstdint>
#include <new>

namespace scrivane {

struct RandomProviderState {
    // LiveTag while the handle is held; cleared on release so that a stale
    // handle fails the check for as long as its memory stays unreused.
    uint32_t tag;
};

namespace {
constexpr uint32_t LiveTag = 0x52414E44;  // "RAND"
}

int AcquireRandomProvider(RandomProvider* provider) {
    if (provider == nullptr) return -1;
    *provider = nullptr;
    if (!platform::SecureRandomAvailable()) return -1;
    auto* state = new (std::nothrow) RandomProviderState{LiveTag};
    if (state == nullptr) return -1;
    *provider = state;
    return 0;
}

int RandomBytes(RandomProvider provider, void* buffer, size_t count) {
    if (provider == nullptr || provider->tag != LiveTag) return -1;
    if (buffer == nullptr && count > 0) return -1;
    return platform::SecureRandomFill(buffer, count) ? 0 : -1;
}

bool ReleaseRandomProvider(RandomProvider provider) {
    if (provider == nullptr) return false;
    provider->tag = 0;
    delete provider;
    return true;
}

}  // namespace scrivane
