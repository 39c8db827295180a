// Another user ID for a process of the emulated device, as a real one: the spool's whitelist and
// the files' rights see it as they would on a device.
#pragma once

#include <sys/types.h>

#include <string>

namespace test {

// In a child: makes |uid| the real, effective and saved user ID, without capabilities: setuid
// when running as root, else a user namespace that maps |uid| to the caller. Returns "" or why
// it failed.
std::string become_uid(uid_t uid);

// In a child running as root: makes |real| the real user ID and |effective| the effective and
// saved one, without capabilities, as a set-user-ID program starts. Returns "" or why it failed.
std::string become_uids(uid_t real, uid_t effective);

}  // namespace test
