/*
 * Looks the process's real UID up in the compiled-in whitelist and logs the verdict.
 */
#include "spool/caller_policy.h"

#include <unistd.h>

#include "logging/log_channel.h"
#include "spool/whitelist.h"

extern "C" bool check_libvelk_policy(void) {
    // Not geteuid: a set-user-ID program is judged by whoever started it.
    const uid_t uid = getuid();
    if (velk::whitelist::is_allowed(uid)) {
        VELK_LOG(velk::log::kDebug, "ALLOW: UID [%u] in whitelist", uid);
        return true;
    }
    VELK_LOG(velk::log::kError, "DENY: UID [%u] not in whitelist", uid);
    return false;
}
