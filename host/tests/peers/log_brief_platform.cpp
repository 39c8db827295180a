// The platform log library's own brief formatter on each record of log_records.h.
#include <log/logprint.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "log_records.h"

// Runs the shared records through the platform library's brief formatter and prints each result
// under the same header as the host side. It exits with 1 if the format cannot be set up, and
// stops at the first record that yields no line, so incomplete output never comes with status 0.
int main() {
    AndroidLogFormat* const format = android_log_format_new();
    if (format == nullptr) return 1;
    if (android_log_setPrintFormat(format, android_log_formatFromString("brief")) != 1) return 1;

    int status = 0;
    const std::vector<peers::BriefCase> cases = peers::log_records();
    for (size_t i = 0; i < cases.size() && status == 0; ++i) {
        const test::LogRecord& record = cases[i].record;
        const int pid = cases[i].pid;
        peers::print_record_header(i, cases[i]);
        AndroidLogEntry entry = {};
        entry.tv_sec = 1;
        entry.priority = static_cast<android_LogPriority>(record.priority);
        entry.uid = 1203;
        entry.pid = pid;
        entry.tid = pid;
        entry.tag = record.tag.c_str();
        entry.tagLen = record.tag.size();
        entry.message = record.text.c_str();
        entry.messageLen = record.text.size();

        char buffer[256];
        size_t length = 0;
        char* const lines =
                android_log_formatLogLine(format, buffer, sizeof(buffer), &entry, &length);
        if (lines == nullptr) {
            status = 1;
        } else {
            fwrite(lines, 1, length, stdout);
            // The library uses the caller's buffer if the result fits and allocates otherwise, as
            // for the 1000-byte text, so only a pointer other than buffer may be freed.
            if (lines != buffer) free(lines);
        }
    }
    android_log_format_free(format);
    return status;
}
