/*
 * Measures what the process holds, namely descriptors, threads and heap, so a test can compare
 * before and after. Descriptors and threads come from numbered folders under /proc/self. New
 * descriptors are split into those of the host's binder driver, which are named in words, and the
 * rest, which are listed by number.
 */
#include "helpers/process_state.h"

#include <dirent.h>
#include <malloc.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstdlib>
#include <cstring>

#include "fixture/device.h"
#include "host/test_hooks.h"

// Present only when a sanitizer's allocator replaces the C library's.
extern "C" size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));
// Being weak, it has a null address when nothing defines it, which can_find_leaks() tests.
extern "C" int __lsan_do_recoverable_leak_check() __attribute__((weak));

namespace test {
namespace {

// The numeric entries of |path|; of a descriptor folder, without the descriptor that reads it.
std::set<int> numbered_entries(const char* path, bool descriptors) {
    std::set<int> entries;
    DIR* const dir = opendir(path);
    // Aborting keeps an unreadable folder from passing as an empty one.
    if (dir == nullptr) abort();
    const int own = dirfd(dir);
    while (const dirent* const entry = readdir(dir)) {
        char* end = nullptr;
        const long number = strtol(entry->d_name, &end, 10);
        // The whole name must be a number, which drops "." and "..". The folder's own descriptor
        // is skipped because closedir is about to close it.
        if (end != entry->d_name && *end == '\0' && (!descriptors || number != own)) {
            entries.insert(static_cast<int>(number));
        }
    }
    closedir(dir);
    return entries;
}

// What the host's binder driver holds on |fd|: the driver itself, or its link to a service.
std::string driver_part(int fd) {
    if (fd == host::binder_driver_fd()) return "driver";
    sockaddr_un peer = {};
    socklen_t size = sizeof(peer);
    const std::string services = device_path("binder/");
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) == 0 &&
        peer.sun_family == AF_UNIX &&
        strncmp(peer.sun_path, services.c_str(), services.size()) == 0) {
        return "link to a service";
    }
    return "";
}

}  // namespace

Leftovers descriptors_since(const std::set<int>& before) {
    Leftovers left;
    for (const int fd : open_descriptors()) {
        if (before.count(fd) != 0) continue;
        const std::string part = driver_part(fd);
        if (part.empty()) {
            left.descriptors.insert(fd);
        } else {
            left.driver += (left.driver.empty() ? "" : ", ") + part;
        }
    }
    if (left.driver.empty()) left.driver = "nothing";
    return left;
}

std::string to_string(const Leftovers& left) {
    return "descriptors left: " + to_string(left.descriptors) +
           "\nkept by the driver: " + left.driver + "\n";
}

std::set<int> open_descriptors() {
    return numbered_entries("/proc/self/fd", true);
}

std::string to_string(const std::set<int>& descriptors) {
    if (descriptors.empty()) return "none";
    std::string text;
    for (const int fd : descriptors) text += (text.empty() ? "" : " ") + std::to_string(fd);
    return text;
}

void keep_proc_readable() {
    // Linux can clear this flag when a process changes its user ID, and /proc/self/fd then belongs
    // to root and can't be listed.
    prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
}

size_t thread_count() {
    return numbered_entries("/proc/self/task", false).size();
}

size_t heap_in_use() {
    if (__sanitizer_get_current_allocated_bytes != nullptr) {
        return __sanitizer_get_current_allocated_bytes();
    }
    const struct mallinfo2 info = mallinfo2();
    // uordblks covers blocks inside malloc's arenas, hblkhd the large ones mapped separately.
    return info.uordblks + info.hblkhd;
}

bool can_find_leaks() {
    return __lsan_do_recoverable_leak_check != nullptr;
}

bool leaks_found() {
    // The recoverable check returns nonzero on leaks without ending the process; the test before
    // it avoids calling a null address.
    return can_find_leaks() && __lsan_do_recoverable_leak_check() != 0;
}

}  // namespace test
