/*
 * Maps a property name to the number of the context whose area file holds it. The prefix table
 * gives a Context, and that value is the index into kContexts, whose string is the area's file
 * name. Reads and sets both pick their area through context_of, so a name has to give the same
 * number each time; it does, as the result depends on the name and constant tables alone.
 */
#include "property_contexts.h"

namespace host::properties {
namespace {

// Each value indexes kContexts, so both lists must keep the same order. A label out of place would
// compile and send properties to another context's file.
enum Context : unsigned char {
    kDefault,
    kAudio,
    kBluetooth,
    kBoottime,
    kConfig,
    kDalvik,
    kDebug,
    kFfs,
    kFingerprint,
    kFirstboot,
    kLastBootReason,
    kLogd,
    kLogpersistd,
    kNetDns,
    kPm,
    kRadio,
    kRestorecon,
    kSerialno,
    kShell,
    kSystem,
    kSystemBootReason,
    kSystemRadio,
    kTracedEnabled,
    kVendorDefault,
    kVold,
    kWifi,
};

struct Entry {
    // Matched as plain characters, with no regard to dots: "net.dns" takes net.dns1 as well as
    // net.dns.
    const char* prefix;
    Context context;
};

// The entries of Android 9's property_contexts that decide the context of a name set here, each
// a prefix; host/tests/data/property-contexts.txt holds the context that Android 9 gives each
// such name. In the order of their names.
constexpr Entry kEntries[] = {
        {"bluetooth.", kBluetooth},
        {"dalvik.", kDalvik},
        {"debug.", kDebug},
        {"gsm.", kRadio},
        {"init.svc.vendor.", kVendorDefault},
        {"net.", kSystem},
        {"net.dns", kNetDns},
        {"persist.audio.", kAudio},
        {"persist.bluetooth.", kBluetooth},
        {"persist.logd.logpersistd", kLogpersistd},
        {"persist.radio.", kRadio},
        {"persist.sys.", kSystem},
        {"persist.sys.boot.reason", kLastBootReason},
        {"persist.traced.enable", kTracedEnabled},
        {"persist.vendor.", kVendorDefault},
        {"pm.", kPm},
        {"ril.", kRadio},
        {"ro.boot.serialno", kSerialno},
        {"ro.boottime.", kBoottime},
        {"ro.build.fingerprint", kFingerprint},
        {"ro.config.", kConfig},
        {"ro.crypto.", kVold},
        {"ro.dalvik.", kDalvik},
        {"ro.hardware.", kVendorDefault},
        {"ro.logd.", kLogd},
        {"ro.runtime.firstboot", kFirstboot},
        {"ro.serialno", kSerialno},
        {"ro.vendor.", kVendorDefault},
        {"security.perf_harden", kShell},
        {"selinux.restorecon_recursive", kRestorecon},
        {"service.", kSystem},
        {"sys.", kSystem},
        {"sys.boot.reason", kSystemBootReason},
        {"sys.usb.config", kSystemRadio},
        {"sys.usb.ffs.", kFfs},
        {"vendor.", kVendorDefault},
        {"wlan.", kWifi},
};

// The length of |prefix| when |name| begins with it, else 0.
size_t matched_length(const char* name, const char* prefix) {
    // A name shorter than the prefix stops the loop at its own NUL, which differs from the
    // prefix's character there, so nothing past the name's end is read.
    size_t length = 0;
    while (prefix[length] != '\0' && prefix[length] == name[length]) ++length;
    return prefix[length] == '\0' ? length : 0;
}

}  // namespace

// File names as a device's: the context's SELinux label.
const char* const kContexts[kContextCount] = {
        "u:object_r:default_prop:s0",
        "u:object_r:audio_prop:s0",
        "u:object_r:bluetooth_prop:s0",
        "u:object_r:boottime_prop:s0",
        "u:object_r:config_prop:s0",
        "u:object_r:dalvik_prop:s0",
        "u:object_r:debug_prop:s0",
        "u:object_r:ffs_prop:s0",
        "u:object_r:fingerprint_prop:s0",
        "u:object_r:firstboot_prop:s0",
        "u:object_r:last_boot_reason_prop:s0",
        "u:object_r:logd_prop:s0",
        "u:object_r:logpersistd_logging_prop:s0",
        "u:object_r:net_dns_prop:s0",
        "u:object_r:pm_prop:s0",
        "u:object_r:radio_prop:s0",
        "u:object_r:restorecon_prop:s0",
        "u:object_r:serialno_prop:s0",
        "u:object_r:shell_prop:s0",
        "u:object_r:system_prop:s0",
        "u:object_r:system_boot_reason_prop:s0",
        "u:object_r:system_radio_prop:s0",
        "u:object_r:traced_enabled_prop:s0",
        "u:object_r:vendor_default_prop:s0",
        "u:object_r:vold_prop:s0",
        "u:object_r:wifi_prop:s0",
};
// Checks the count only, not the order. With fewer labels than kContextCount, the last elements of
// kContexts would be null.
static_assert(kContextCount == kWifi + 1, "a file for every context");

size_t context_of(const char* name) {
    // The longest entry that begins the name decides.
    Context context = kDefault;
    size_t longest = 0;
    for (const Entry& entry : kEntries) {
        const size_t length = matched_length(name, entry.prefix);
        // Strictly greater, so a length of 0, no match, never displaces kDefault. For
        // sys.usb.config, "sys." matches 4 characters and "sys.usb.config" 14, so kSystemRadio
        // wins wherever the two stand in the table.
        if (length > longest) {
            context = entry.context;
            longest = length;
        }
    }
    return context;
}

}  // namespace host::properties
