// The host log daemon's lines for each record of log_records.h.
#include <cstdio>
#include <string>
#include <vector>

#include "host/logcat_format.h"
#include "log_records.h"

int main() {
    const std::vector<peers::LogRecord> records = peers::log_records();
    for (size_t i = 0; i < records.size(); ++i) {
        const peers::LogRecord& record = records[i];
        peers::print_record_header(i, record);
        const std::string lines = host::format_brief(record.priority, record.tag.c_str(),
                                                     record.pid, record.text.c_str());
        fwrite(lines.data(), 1, lines.size(), stdout);
    }
    return 0;
}
