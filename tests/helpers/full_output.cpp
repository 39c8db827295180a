#include "helpers/full_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "fixture/pipes.h"
#include "helpers/child.h"

namespace test {

Ran run_with_full_output(const char* name, const std::vector<std::string>& args) {
    // The first pipe only tells the reader when the program has ended, as its output would.
    int ended[2], err[2];
    if (!open_pipe_pair(ended, err)) return {-1, "", "pipe2 failed"};
    const std::string path = program_path(name);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(err[1], STDERR_FILENO);
        const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
        if (full < 0 || dup2(full, STDOUT_FILENO) < 0) {
            exit_unstarted(127, path, std::string("/dev/full: ") + strerror(errno));
        }
        exec_program(path, args);
        exit_unstarted(127, path, std::string("exec: ") + strerror(errno));
    }
    close(ended[1]);
    close(err[1]);
    if (pid < 0) {
        close(ended[0]);
        close(err[0]);
        return {-1, "", "fork failed"};
    }
    return finish_program({pid, ended[0], err[0]}, 10000);
}

}  // namespace test
