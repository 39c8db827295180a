/*
 * Runs a scenario in a forked child and carries its string back to the parent through a pipe. The
 * parent reads until end of file, then reaps the child and appends a note when it was killed or
 * exited nonzero. The user ID variant wraps the scenario, so the switch happens in the child and
 * the parent keeps its own IDs.
 */
#include "helpers/child.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "helpers/user_id.h"

namespace test {
namespace {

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

}  // namespace

void exit_unstarted(int status, const std::string& program, const std::string& why) {
    const std::string line = "velk test: cannot start " + program + " as UID " +
                             std::to_string(getuid()) + ": " + why + "\n";
    write_all(STDERR_FILENO, line);
    _exit(status);
}

std::string in_child(const std::function<std::string()>& scenario) {
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) return failure("pipe2");
    const pid_t pid = fork();
    if (pid < 0) return failure("fork");
    if (pid == 0) {
        close(pipe_fds[0]);
        const bool ok = write_all(pipe_fds[1], scenario());
        // _exit skips the exit handlers and stdio buffers inherited from the parent, which would
        // otherwise run or be flushed a second time.
        _exit(ok ? 0 : 1);
    }
    // While the parent holds its own write end, read can't report end of file and the loop below
    // would never finish.
    close(pipe_fds[1]);
    std::string output;
    char chunk[4096];
    for (;;) {
        const ssize_t n = read(pipe_fds[0], chunk, sizeof(chunk));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        output.append(chunk, static_cast<size_t>(n));
    }
    close(pipe_fds[0]);
    int status = 0;
    // Waiting comes after draining: a child with more output than the pipe holds stays blocked in
    // write until the parent reads.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFSIGNALED(status))
        output += "<child killed by signal " + std::to_string(WTERMSIG(status)) + ">";
    else if (WEXITSTATUS(status) != 0)
        output += "<child exited " + std::to_string(WEXITSTATUS(status)) + ">";
    return output;
}

std::string in_child_as(uid_t uid, const std::function<std::string()>& scenario) {
    return in_child([uid, &scenario] {
        const std::string failed = become_uid(uid);
        return failed.empty() ? scenario() : failed;
    });
}

}  // namespace test
