// Runs a scenario in a forked child, so that it starts from the library's load-time state
// (factory flag unprobed, no log tag) and may change its user ID or descriptors freely.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

namespace test {

// Returns what |scenario| returned in the child, or a line saying how the child died.
std::string in_child(const std::function<std::string()>& scenario);

// The same, with |uid| as the child's only user ID (become_uid) before |scenario| runs; or why
// the child could not take it.
std::string in_child_as(uid_t uid, const std::function<std::string()>& scenario);

}  // namespace test
