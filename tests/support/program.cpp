/*
 * Starts a built program with its standard output and error on two pipes, whose read ends go to
 * the caller along with the process ID. The caller must read and close them and reap the process.
 */
#include "support/program.h"

#include <fcntl.h>
#include <unistd.h>

#include "support/child.h"

namespace test {

std::string program_path(const char* name) {
    return std::string(VELK_PROGRAM_DIR) + "/" + name;
}

Spawned spawn_program(const char* name, const std::vector<std::string>& args, int uid) {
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
        // Exit status 126 means that the change of user failed, 127 below that the program could
        // not be executed.
        if (uid >= 0 && !become_uid(static_cast<uid_t>(uid)).empty()) _exit(126);
        // The copies made by dup2 lack close-on-exec, so just these two survive execv.
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        std::vector<char*> argv{const_cast<char*>(path.c_str())};
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execv(path.c_str(), argv.data());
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

}  // namespace test
