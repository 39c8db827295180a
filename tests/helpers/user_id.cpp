/*
 * Changes the calling process's IDs, by plain setres calls when it runs as root, or else through a
 * new user namespace with one-entry ID maps. The steps run in order and stop at the first failure,
 * so a process that gets an error text back may already be partly changed.
 */
#include "helpers/user_id.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace test {
namespace {

std::string failure(const char* what) {
    return std::string(what) + ": " + strerror(errno);
}

bool write_proc(const char* path, const std::string& text) {
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return ok;
}

}  // namespace

std::string become_uids(uid_t real, uid_t effective) {
    if (setgroups(0, nullptr) != 0) return failure("setgroups");
    // Groups go before the user ID: once root is given up, the process may no longer set them.
    if (setresgid(real, effective, effective) != 0) return failure("setresgid");
    // With no user ID 0 left, the kernel drops every capability.
    if (setresuid(real, effective, effective) != 0) return failure("setresuid");
    return "";
}

std::string become_uid(uid_t uid) {
    if (geteuid() == 0) {
        // From root to another UID: the kernel drops every capability on the way.
        if (setgroups(0, nullptr) != 0) return failure("setgroups");
        if (setresgid(uid, uid, uid) != 0) return failure("setresgid");
        if (setresuid(uid, uid, uid) != 0) return failure("setresuid");
        return "";
    }
    // Read before unshare, since in a new namespace without maps both calls return the overflow
    // ID.
    const uid_t outer_uid = geteuid();
    const gid_t outer_gid = getegid();
    if (unshare(CLONE_NEWUSER) != 0) return failure("unshare(CLONE_NEWUSER)");
    // Without this the kernel refuses a gid_map written by an unprivileged process.
    if (!write_proc("/proc/self/setgroups", "deny")) return failure("setgroups deny");
    // The order is inside, outside, length: uid 1203 for a caller with ID 1000 gives "1203 1000
    // 1".
    if (!write_proc("/proc/self/uid_map",
                    std::to_string(uid) + " " + std::to_string(outer_uid) + " 1")) {
        return failure("uid_map");
    }
    if (!write_proc("/proc/self/gid_map",
                    std::to_string(uid) + " " + std::to_string(outer_gid) + " 1")) {
        return failure("gid_map");
    }
    // The new namespace granted every capability; drop them so that permissions are real.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    // Version 3 splits each capability set over two 32-bit elements; all zero clears every set.
    __user_cap_data_struct data[2] = {};
    if (syscall(SYS_capset, &header, data) != 0) return failure("capset");
    return "";
}

}  // namespace test
