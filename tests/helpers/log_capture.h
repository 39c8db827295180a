// Captures the log records of this process while it is in scope.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "helpers/log_record.h"

namespace test {

std::string to_string(const LogRecord& record);  // "E/TAG: text", for readable failures.
std::string to_string(const std::vector<LogRecord>& records);

class LogCapture {
  public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LogRecord> records() const;
    void clear();

  private:
    // The host's log stand-in hands each record to the capture; a device's log is read back
    // from the log daemon when asked. Each build's file defines what it keeps.
    struct State;
    std::unique_ptr<State> state_;
};

// In a fresh child running as |uid| (in_child_as): |call|'s result and the child's log, as
// "RESULT\n" and a to_string line per record; or why the child could not take |uid|.
std::string logged_call_as(uid_t uid, const std::function<int()>& call);

}  // namespace test
