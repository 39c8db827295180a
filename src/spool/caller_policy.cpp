#include "spool/caller_policy.h"

#include <unistd.h>

#include "logging/log_channel.h"
#include "spool/whitelist.h"

extern "C" bool check_libvelk_policy(void) {
    const uid_t uid = getuid();
    if (velk::whitelist::is_allowed(uid)) {
        libvelk_log_write(velk::log::kDebug, "ALLOW: UID [%u] in whitelist", uid);
        return true;
    }
    libvelk_log_write(velk::log::kError, "DENY: UID [%u] not in whitelist", uid);
    return false;
}
