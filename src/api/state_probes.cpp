#include "api/state_probes.h"

#include <sys/system_properties.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "logging/log_channel.h"
#include "velk.h"

namespace {

constexpr int32_t kNotProbed = -1;

// -1 until the first probe of the process, then 1 (factory build) or 0 for good:
// "ro.factory.factory_binary" is read-only, so first calls that race agree on what they store.
std::atomic<int32_t> g_factory_build{kNotProbed};

}  // namespace

namespace velk {
namespace {

// The body of property_equals, inlined where it is called: the boot gate's call, on every
// message, compares with a constant, which then folds to a test or two.
[[gnu::always_inline]] inline bool read_and_compare(const char* name, const char* expected) {
    // The platform terminates the value it writes, and writes at least the NUL when the name is
    // unset; the last byte is set aside only as a bound that no answer can pass.
    char value[PROP_VALUE_MAX + 1];
    value[PROP_VALUE_MAX] = '\0';
    if (__system_property_get(name, value) == 0) {
        VELK_LOG(log::kDebug, "Property variable %s not defined", name);
        return false;
    }
    // Byte by byte up to the expected text's end: the values asked for are a byte or a word,
    // where a call of the C library's comparison costs more than the comparison.
    size_t at = 0;
    while (expected[at] != '\0' && value[at] == expected[at]) ++at;
    if (expected[at] == '\0' && value[at] == '\0') return true;
    VELK_LOG(log::kDebug, "Property variable %s not defined as %s", name, expected);
    return false;
}

}  // namespace

bool property_equals(const char* name, const char* expected) {
    return read_and_compare(name, expected);
}

bool boot_is_completed() {
    return read_and_compare("sys.boot_completed", "1");
}

}  // namespace velk

extern "C" int is_factory_binary(void) {
    const int32_t cached = g_factory_build.load(std::memory_order_relaxed);
    if (cached >= 0) return cached;
    const int32_t probed = velk::property_equals("ro.factory.factory_binary", "factory") ? 1 : 0;
    g_factory_build.store(probed, std::memory_order_relaxed);
    return probed;
}
