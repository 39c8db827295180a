// Runs a scenario in a forked child, so that it starts from the library's load-time state
// (factory flag unprobed, no log tag) and may change its user ID or descriptors freely.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

namespace test {

// For a forked child that cannot become |program|: says so on standard error, with the user ID
// it runs as and |why| (what failed, and the text of errno as it was at the call), then ends
// with |status| (126: it could not take its user ID, 127: it could not exec), so that a test
// failing for that reason says which program, as whom, and why.
[[noreturn]] void exit_unstarted(int status, const std::string& program, const std::string& why);

// Returns what |scenario| returned in the child, or a line saying how the child died.
std::string in_child(const std::function<std::string()>& scenario);

// The same, with |uid| as the child's only user ID (become_uid) before |scenario| runs; or why
// the child could not take it.
std::string in_child_as(uid_t uid, const std::function<std::string()>& scenario);

}  // namespace test
