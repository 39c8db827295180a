#include "property_contexts.h"

#include <cstring>
#include <string>  // char_traits

namespace host::properties {
namespace {

enum Context : unsigned char {
    kDefault,
    kSystem,
    kFfs,
    kRadio,
    kNetDns,
    kDebug,
    kBluetooth,
    kWifi,
    kDalvik,
    kShell,
    kAudio,
    kTracedEnabled,
    kBoottime,
    kSerialno,
    kVold,
    kLogpersistd,
    kRestorecon,
};

struct Entry {
    const char* name;
    size_t size;
    bool exact;  // the whole name, not a prefix
    Context context;
};

constexpr Entry prefix(const char* name, Context context) {
    return {name, std::char_traits<char>::length(name), false, context};
}

constexpr Entry exact(const char* name, Context context) {
    return {name, std::char_traits<char>::length(name), true, context};
}

// From Android 9's property_contexts, as far as it names the properties set here.
constexpr Entry kEntries[] = {
        prefix("sys.", kSystem),
        prefix("sys.usb.ffs.", kFfs),
        prefix("net.", kSystem),
        prefix("net.dns", kNetDns),
        prefix("service.", kSystem),
        prefix("persist.sys.", kSystem),
        prefix("ro.runtime.", kSystem),
        prefix("ril.", kRadio),
        prefix("gsm.", kRadio),
        prefix("persist.radio", kRadio),
        prefix("debug.", kDebug),
        prefix("bluetooth.", kBluetooth),
        prefix("persist.bluetooth.", kBluetooth),
        prefix("wlan.", kWifi),
        prefix("dalvik.", kDalvik),
        prefix("ro.dalvik.", kDalvik),
        exact("security.perf_harden", kShell),
        prefix("persist.audio.", kAudio),
        exact("persist.traced.enable", kTracedEnabled),
        prefix("ro.boottime.", kBoottime),
        exact("ro.serialno", kSerialno),
        exact("ro.boot.serialno", kSerialno),
        prefix("ro.crypto.", kVold),
        exact("persist.logd.logpersistd", kLogpersistd),
        exact("selinux.restorecon_recursive", kRestorecon),
};

}  // namespace

// File names as a device's: the context's SELinux label.
const char* const kContexts[kContextCount] = {
        "u:object_r:default_prop:s0",    "u:object_r:system_prop:s0",
        "u:object_r:ffs_prop:s0",        "u:object_r:radio_prop:s0",
        "u:object_r:net_dns_prop:s0",    "u:object_r:debug_prop:s0",
        "u:object_r:bluetooth_prop:s0",  "u:object_r:wifi_prop:s0",
        "u:object_r:dalvik_prop:s0",     "u:object_r:shell_prop:s0",
        "u:object_r:audio_prop:s0",      "u:object_r:traced_enabled_prop:s0",
        "u:object_r:boottime_prop:s0",   "u:object_r:serialno_prop:s0",
        "u:object_r:vold_prop:s0",       "u:object_r:logpersistd_logging_prop:s0",
        "u:object_r:restorecon_prop:s0",
};
static_assert(kContextCount == kRestorecon + 1, "a file for every context");

size_t context_of(const char* name) {
    size_t longest = 0;
    Context context = kDefault;
    for (const Entry& entry : kEntries) {
        const bool matches = entry.exact ? strcmp(name, entry.name) == 0
                                         : strncmp(name, entry.name, entry.size) == 0;
        if (matches && entry.size > longest) {
            longest = entry.size;
            context = entry.context;
        }
    }
    return context;
}

}  // namespace host::properties
