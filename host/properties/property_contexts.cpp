#include "property_contexts.h"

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

// From Android 9's property_contexts, as far as it names the properties set here. Grouped by
// first byte and, within a group, longest first, so that a read looks only at its own group
// and the first entry that matches is the longest (checked below).
constexpr Entry kEntries[] = {
        prefix("bluetooth.", kBluetooth),
        prefix("dalvik.", kDalvik),
        prefix("debug.", kDebug),
        prefix("gsm.", kRadio),
        prefix("net.dns", kNetDns),
        prefix("net.", kSystem),
        exact("persist.logd.logpersistd", kLogpersistd),
        exact("persist.traced.enable", kTracedEnabled),
        prefix("persist.bluetooth.", kBluetooth),
        prefix("persist.audio.", kAudio),
        prefix("persist.radio", kRadio),
        prefix("persist.sys.", kSystem),
        exact("ro.boot.serialno", kSerialno),
        prefix("ro.boottime.", kBoottime),
        prefix("ro.runtime.", kSystem),
        exact("ro.serialno", kSerialno),
        prefix("ro.dalvik.", kDalvik),
        prefix("ro.crypto.", kVold),
        prefix("ril.", kRadio),
        exact("selinux.restorecon_recursive", kRestorecon),
        exact("security.perf_harden", kShell),
        prefix("sys.usb.ffs.", kFfs),
        prefix("service.", kSystem),
        prefix("sys.", kSystem),
        prefix("wlan.", kWifi),
};
constexpr size_t kEntryCount = sizeof(kEntries) / sizeof(kEntries[0]);

constexpr unsigned char first_byte(const Entry& entry) {
    return static_cast<unsigned char>(entry.name[0]);
}

constexpr bool grouped_longest_first() {
    for (size_t i = 1; i < kEntryCount; ++i) {
        if (first_byte(kEntries[i]) == first_byte(kEntries[i - 1])) {
            if (kEntries[i].size > kEntries[i - 1].size) return false;
            continue;
        }
        for (size_t j = 0; j < i; ++j) {
            if (first_byte(kEntries[j]) == first_byte(kEntries[i])) return false;
        }
    }
    return true;
}
static_assert(grouped_longest_first(), "kEntries: grouped by first byte, longest first");

// The entries of each first byte, [begin, end).
struct Group {
    unsigned char begin = 0;
    unsigned char end = 0;
};
struct Groups {
    Group of[256];
};

constexpr Groups make_groups() {
    Groups groups;
    for (size_t i = 0; i < kEntryCount; ++i) {
        Group& group = groups.of[first_byte(kEntries[i])];
        if (group.end == 0) group.begin = static_cast<unsigned char>(i);
        group.end = static_cast<unsigned char>(i + 1);
    }
    return groups;
}
constexpr Groups kGroups = make_groups();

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

size_t context_of(const char* name, size_t size) {
    // Every read asks this, so it looks only at the entries of the name's first byte.
    const Group group = kGroups.of[static_cast<unsigned char>(name[0])];
    for (size_t i = group.begin; i < group.end; ++i) {
        const Entry& entry = kEntries[i];
        if (size < entry.size || (entry.exact && size != entry.size)) continue;
        // Inline: the names differ within a byte or two, sooner than a call would return.
        size_t same = 0;
        while (same < entry.size && name[same] == entry.name[same]) ++same;
        if (same == entry.size) return entry.context;
    }
    return kDefault;
}

}  // namespace host::properties
