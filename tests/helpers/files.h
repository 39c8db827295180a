// Files of the emulated device as tests write and read them. None of these follows a symlink
// or writes into a file with a second name, so a test that runs as root can be steered by no
// one to another file. A write that fails ends the process with one line on standard error.
#pragma once

#include <sys/types.h>

#include <string>

namespace test {

// The content of |path|; "" when it cannot be read.
std::string read_file(const std::string& path);

bool file_exists(const std::string& path);  // anything at all, a dangling symlink too

// Gives the regular file |path| exactly |content| and |mode|: a new file, or an existing one
// emptied first.
void write_file(const std::string& path, const std::string& content, mode_t mode = 0644);

// Empties the existing regular file |path| in place: whoever has it open keeps writing to it.
void empty_file(const std::string& path);

}  // namespace test
