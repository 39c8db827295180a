// The host log daemon's lines for each record of log_records.h.
#include <cstdio>
#include <string>
#include <vector>

#include "host/logcat_format.h"
#include "log_records.h"

// Prints a header and the lines of host::format_brief for each shared record, in table order, so
// that the output can be compared with the platform formatter's; fwrite takes the string's own
// length.
int main() {
    const std::vector<peers::BriefCase> cases = peers::log_records();
    for (size_t i = 0; i < cases.size(); ++i) {
        const test::LogRecord& record = cases[i].record;
        const int pid = cases[i].pid;
        peers::print_record_header(i, cases[i]);
        const std::string lines =
                host::format_brief(record.priority, record.tag.c_str(), pid, record.text.c_str());
        fwrite(lines.data(), 1, lines.size(), stdout);
    }
    return 0;
}
