// Who may use the pre-boot spool.
#pragma once

// True when the calling process's real user ID is whitelisted. Writes one line either way: the
// refusal reaches the log as an error. Judges the UID afresh on every call.
extern "C" bool check_libvelk_policy(void);
