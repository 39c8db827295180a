// Captures the log records of this process while it is in scope.
#pragma once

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

}  // namespace test
