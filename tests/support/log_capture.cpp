/*
 * Collects log lines in memory while a LogCapture object lives, and formats them for comparison.
 * The constructor registers the object as the cookie of the host's log sink, on_record appends
 * through that cookie, and the destructor unregisters it. A mutex guards the list, so threads may
 * log while a test reads or clears it.
 */
#include "support/log_capture.h"

#include <android/log.h>

#include "host/log_capture.h"

namespace test {

std::string to_string(const LogRecord& record) {
    // Indexed by Android priority: 3 is debug and gives "D/tag: text". A priority outside 0 to 8
    // gives '?'.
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

LogCapture::LogCapture() {
    host::set_log_sink(&LogCapture::on_record, this);
}

LogCapture::~LogCapture() {
    host::set_log_sink(nullptr, nullptr);
}

std::vector<LogRecord> LogCapture::records() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return records_;
}

void LogCapture::clear() {
    const std::lock_guard<std::mutex> lock(mutex_);
    records_.clear();
}

void LogCapture::on_record(int priority, const char* tag, const char* text, void* cookie) {
    auto* self = static_cast<LogCapture*>(cookie);
    const std::lock_guard<std::mutex> lock(self->mutex_);
    self->records_.push_back({priority, tag, text});
}

}  // namespace test
