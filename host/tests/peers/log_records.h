// The log records that both sides of the brief-format check format: every priority, tags short,
// empty, long and of exactly 8 characters, and texts empty, long and of several lines.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "helpers/log_record.h"

namespace peers {

// A record and the process that wrote it, which the brief format shows.
struct BriefCase {
    test::LogRecord record;
    int pid;
};

inline std::vector<BriefCase> log_records() {
    const std::vector<std::string> tags = {
            "", "V", "velk", "VELK-LIB", "VELK-LI", "VELK-LIB9", std::string(100, 't'),
    };
    const std::vector<std::string> texts = {
            "Unable to connect",
            "",
            "first\nsecond",
            "first\nsecond\nthird",
            "trailing newline\n",
            "two trailing newlines\n\n",
            "\n",
            "\n\n",
            "\nleading newline",
            "empty\n\nline between",
            "tab\tand caf\xc3\xa9",
            std::string(1000, 'x'),
            std::string(5000, 'y') + "\n" + std::string(3000, 'z'),
    };
    const std::vector<int> pids = {1, 4242, 12345, 4194304};

    std::vector<BriefCase> cases;
    // Every priority, including those without a letter of their own.
    for (int priority = 0; priority <= 9; ++priority) {
        for (const std::string& tag : tags) cases.push_back({{priority, tag, texts[0]}, 4242});
    }
    for (const std::string& text : texts) {
        for (const std::string& tag : tags) {
            for (const int pid : pids) cases.push_back({{6, tag, text}, pid});
        }
    }
    return cases;
}

// Both sides print this before each record's lines, so that a difference names its record.
inline void print_record_header(size_t index, const BriefCase& brief) {
    printf("--- record %zu: priority %d, tag of %zu bytes, pid %d, text of %zu bytes\n", index,
           brief.record.priority, brief.record.tag.size(), brief.pid, brief.record.text.size());
}

}  // namespace peers
