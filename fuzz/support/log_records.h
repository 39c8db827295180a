// The log records of one fuzzed call, as the host log hands them to its sink. A fuzz target runs
// one input at a time on one thread, so the records need no lock.
#pragma once

#include <vector>

#include "helpers/log_record.h"

namespace fuzz {

// A sink for host::set_log_sink; |cookie| is the std::vector<test::LogRecord> to append to.
inline void capture_log_record(int priority, const char* tag, const char* text, void* cookie) {
    static_cast<std::vector<test::LogRecord>*>(cookie)->push_back({priority, tag, text});
}

}  // namespace fuzz
