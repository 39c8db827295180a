/*
 * Runs a test scenario in a forked process and can turn the calling process into another user.
 * What a scenario changes, such as limits, IDs or cached answers, ends with its child, and only
 * its text returns, through a pipe. The change of user cannot be undone, so it belongs in such a
 * child.
 */
#include "support/child.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace test {
namespace {

// A write may take only part of the text, so the loop resumes at the first byte not yet taken.
// Empty text succeeds without a write.
bool write_all(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

std::string failure(const char* what) {
    return std::string(what) + ": " + strerror(errno);
}

bool write_proc(const char* path, const std::string& text) {
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = write_all(fd, text);
    close(fd);
    return ok;
}

}  // namespace

std::string in_child(const std::function<std::string()>& scenario) {
    int pipe_fds[2];
    // Close-on-exec keeps a program started by the scenario from holding the write end open and
    // delaying the end of file.
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) return failure("pipe2");
    const pid_t pid = fork();
    if (pid < 0) return failure("fork");
    if (pid == 0) {
        close(pipe_fds[0]);
        const bool ok = write_all(pipe_fds[1], scenario());
        // _exit skips the exit handlers and buffered output copied from the parent.
        _exit(ok ? 0 : 1);
    }
    // While the parent held this end, its read would never see the end of file.
    close(pipe_fds[1]);
    std::string output;
    char chunk[4096];
    // Reading comes before waitpid: a child with more text than the pipe holds would otherwise
    // block, and both would wait for ever.
    for (;;) {
        const ssize_t n = read(pipe_fds[0], chunk, sizeof(chunk));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        output.append(chunk, static_cast<size_t>(n));
    }
    close(pipe_fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFSIGNALED(status))
        output += "<child killed by signal " + std::to_string(WTERMSIG(status)) + ">";
    else if (WEXITSTATUS(status) != 0)
        output += "<child exited " + std::to_string(WEXITSTATUS(status)) + ">";
    return output;
}

std::string become_uid(uid_t uid) {
    if (geteuid() == 0) {
        // From root to another UID: the kernel drops every capability on the way.
        if (setgroups(0, nullptr) != 0) return failure("setgroups");
        // The group goes first, because the right to change it is lost with the root UID.
        if (setresgid(uid, uid, uid) != 0) return failure("setresgid");
        if (setresuid(uid, uid, uid) != 0) return failure("setresuid");
        return "";
    }
    // Read before unshare: in the new namespace an ID without a mapping shows as the overflow ID.
    const uid_t outer_uid = geteuid();
    const gid_t outer_gid = getegid();
    if (unshare(CLONE_NEWUSER) != 0) return failure("unshare(CLONE_NEWUSER)");
    // Without privilege outside, the kernel accepts a gid_map only after setgroups is denied.
    if (!write_proc("/proc/self/setgroups", "deny")) return failure("setgroups deny");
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
    // Version 3 splits the 64 capability bits over two elements; zeros clear every set.
    __user_cap_data_struct data[2] = {};
    if (syscall(SYS_capset, &header, data) != 0) return failure("capset");
    return "";
}

}  // namespace test
