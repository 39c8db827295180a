#include "api/state_probes.h"

#include <sys/system_properties.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "logging/log_channel.h"
#include "velk.h"

namespace {

constexpr int32_t kNotProbed = -1;

// -1 until the first probe of the process, then 1 (factory build) or 0 for good:
// "ro.factory.factory_binary" is read-only, so first calls that race agree on what they store.
std::atomic<int32_t> g_factory_build{kNotProbed};

}  // namespace

namespace velk {

bool property_equals(const char* name, const char* expected) {
    char value[PROP_VALUE_MAX + 1] = {};
    if (__system_property_get(name, value) == 0) {
        VELK_LOG(log::kDebug, "Property variable %s not defined", name);
        return false;
    }
    // The platform terminates what it writes; the last byte only bounds the comparison.
    value[PROP_VALUE_MAX] = '\0';
    if (strncmp(value, expected, sizeof(value)) == 0) return true;
    VELK_LOG(log::kDebug, "Property variable %s not defined as %s", name, expected);
    return false;
}

bool boot_is_completed() {
    return property_equals("sys.boot_completed", "1");
}

}  // namespace velk

extern "C" int is_factory_binary(void) {
    const int32_t cached = g_factory_build.load(std::memory_order_relaxed);
    if (cached >= 0) return cached;
    const int32_t probed = velk::property_equals("ro.factory.factory_binary", "factory") ? 1 : 0;
    g_factory_build.store(probed, std::memory_order_relaxed);
    return probed;
}
