// The user IDs that may write the pre-boot spool.
#pragma once

#include <sys/types.h>

namespace velk::whitelist {

// True when |uid| is on the compiled-in whitelist. Reads only; safe from any thread.
bool is_allowed(const uid_t& uid);

}  // namespace velk::whitelist
