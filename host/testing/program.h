// Programs built beside the tests, started as real processes with their output on pipes.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace test {

// The absolute path of a program built beside the tests.
std::string program_path(const char* name);

// Replaces this process with the program at |path|, given |args| after its name. A cross build
// runs it under the build's emulator, as CTest runs the tests. Returns only if the exec failed.
void exec_program(const std::string& path, const std::vector<std::string>& args);

struct Spawned {
    pid_t pid = -1;  // -1 when it could not be started
    int out = -1;    // its standard output, to read
    int err = -1;    // its standard error, to read
};

// Starts program |name| with |args|. When |uid| is 0 or more, the child takes that user ID
// first (become_uid); a child that cannot exits 126, one that cannot exec 127. When |closed| is
// a standard stream (0, 1 or 2), the program starts without it.
Spawned spawn_program(const char* name, const std::vector<std::string>& args, int uid = -1,
                      int closed = -1);

struct Ran {
    int exit_status = -1;  // 128 + the signal when one ended it; -1 when it could not start
    std::string out, err;
};

// Reads both outputs of |child| at once to their end and reaps it. When |deadline_ms| is 0 or
// more, a child still running that long after the call is killed (exit status 128 + SIGKILL,
// and |err| ends in a line that says so), so that a program that hangs fails its test at once.
Ran finish_program(const Spawned& child, int deadline_ms = -1);

// Runs program |name| (as spawn_program does) to its end, reading both of its outputs at once.
Ran run_program(const char* name, const std::vector<std::string>& args, int uid = -1);

}  // namespace test
