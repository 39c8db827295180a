// What a process holds, to show that the library leaves nothing behind.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <set>
#include <string>

namespace test {

// The descriptors open in this process now. Needs /proc/self readable: a child that changed its
// user ID must make itself dumpable again first (keep_proc_readable).
std::set<int> open_descriptors();
std::string to_string(const std::set<int>& descriptors);  // "3 7", or "none"

// The descriptors opened since |before| was taken: those of the host's binder driver, which
// it keeps for the life of the process (its own descriptor, a link to each service looked
// up), apart from the rest.
struct Leftovers {
    std::set<int> descriptors;  // neither the driver's nor among |before|
    std::string driver;         // "driver, link to a service", or "nothing"
};
Leftovers descriptors_since(const std::set<int>& before);
// "descriptors left: ...\nkept by the driver: ...\n"
std::string to_string(const Leftovers& left);

// After a change of user ID the kernel gives /proc/self to root; this gives it back.
void keep_proc_readable();

// The threads of this process now.
size_t thread_count();

// Bytes of heap in use now, as the allocator in charge counts them.
size_t heap_in_use();

// Whether leaks_found can look: only under LeakSanitizer.
bool can_find_leaks();
// Whether heap blocks that nothing points to any more are there now; LeakSanitizer tells
// which on standard error.
bool leaks_found();

}  // namespace test
