#include "testing/program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "testing/user_id.h"

namespace test {
namespace {

// The command line that runs the build's programs: empty for a native build, else the
// emulator and its options (VELK_EMULATOR is a list of string literals, each with a comma).
const std::vector<std::string>& emulator() {
    static const std::vector<std::string> command{VELK_EMULATOR};
    return command;
}

}  // namespace

std::string program_path(const char* name) {
    return std::string(VELK_PROGRAM_DIR) + "/" + name;
}

void exec_program(const std::string& path, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& word : emulator()) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    // The emulator is looked up on PATH, as CTest does; a program path has a slash and is not.
    execvp(argv[0], argv.data());
}

Spawned spawn_program(const char* name, const std::vector<std::string>& args, int uid, int closed) {
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0) return {};
    if (pipe2(err, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        return {};
    }
    const std::string path = program_path(name);
    const pid_t pid = fork();
    if (pid == 0) {
        if (uid >= 0 && !become_uid(static_cast<uid_t>(uid)).empty()) _exit(126);
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        if (closed >= 0) close(closed);
        exec_program(path, args);
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    if (pid < 0) {
        close(out[0]);
        close(err[0]);
        return {};
    }
    return {pid, out[0], err[0]};
}

Ran finish_program(const Spawned& child, int deadline_ms) {
    if (child.pid < 0) return {-1, "", "could not start the program"};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadline_ms);
    bool killed = false;
    Ran ran;
    pollfd streams[2] = {{child.out, POLLIN, 0}, {child.err, POLLIN, 0}};
    std::string* const texts[2] = {&ran.out, &ran.err};
    // Both at once: a child that fills one pipe while the other is read would never end.
    for (int open_streams = 2; open_streams > 0;) {
        int timeout_ms = -1;
        if (deadline_ms >= 0 && !killed) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now());
            if (left.count() > 0) {
                timeout_ms = static_cast<int>(left.count());
            } else {
                // Its pipes close as it dies, which ends the loop.
                kill(child.pid, SIGKILL);
                killed = true;
            }
        }
        if (poll(streams, 2, timeout_ms) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (streams[i].fd < 0 || streams[i].revents == 0) continue;
            char chunk[4096];
            const ssize_t n = read(streams[i].fd, chunk, sizeof(chunk));
            if (n > 0) {
                texts[i]->append(chunk, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                streams[i].fd = -1;
                --open_streams;
            }
        }
    }
    close(child.out);
    close(child.err);
    int status = 0;
    while (waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
    }
    ran.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (killed) ran.err += "(killed: still running after " + std::to_string(deadline_ms) + " ms)\n";
    return ran;
}

Ran run_program(const char* name, const std::vector<std::string>& args, int uid) {
    return finish_program(spawn_program(name, args, uid));
}

}  // namespace test
