/*
 * Turns captured log records into text and runs a call under capture in a child process.
 */
#include "helpers/log_capture.h"

#include <android/log.h>

#include "helpers/child.h"

namespace test {

std::string to_string(const LogRecord& record) {
    // Indexed by priority: ANDROID_LOG_ERROR is 6 and gives 'E'. Values outside the table give
    // '?'.
    static const char kLetters[] = "??VDIWEFS";
    const bool known = record.priority >= 0 && record.priority <= ANDROID_LOG_SILENT;
    return std::string(1, known ? kLetters[record.priority] : '?') + "/" + record.tag + ": " +
           record.text;
}

std::string to_string(const std::vector<LogRecord>& records) {
    std::string text;
    for (const LogRecord& record : records) text += to_string(record) + "\n";
    return text;
}

std::string logged_call_as(uid_t uid, const std::function<int()>& call) {
    return in_child_as(uid, [&call] {
        // Constructed inside the child, so the parent's records stay out.
        LogCapture log;
        const int result = call();
        return std::to_string(result) + "\n" + to_string(log.records());
    });
}

}  // namespace test
