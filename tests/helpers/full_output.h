// A program of the build run with its standard output on a real full device (/dev/full), so that
// every write to it fails with ENOSPC, as on a full file system.
#pragma once

#include <string>
#include <vector>

#include "fixture/program.h"

namespace test {

// Runs program |name| with |args| to its end, standard output on /dev/full; |out| stays empty,
// |err| is what it wrote to standard error.
Ran run_with_full_output(const char* name, const std::vector<std::string>& args);

}  // namespace test
