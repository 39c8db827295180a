// The two log writers: tags, the level mapping, level 7 and the 1023-byte line. The host log
// daemon that takes their records has its own tests, in host/tests.
#include <android/log.h>
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "helpers/child.h"
#include "helpers/log_capture.h"
#include "logging/log_channel.h"
#include "velk.h"

namespace {

using test::LogCapture;
using test::LogRecord;

// Only velk_log_write follows the tag set by velk_log_init; libvelk_log_write keeps its own
// throughout. An empty string counts as a tag, while null brings the default back.
TEST(LogChannelTest, TagsFollowTheClientsPointer) {
    // Fresh process: the tag starts unset.
    const std::string transcript = test::in_child([] {
        LogCapture log;
        velk_log_write(3, "before init");
        // An array rather than a pointer to a literal, because the test changes its first letter
        // while the library still holds the pointer.
        char tag[] = "client";
        velk_log_init(tag);
        velk_log_write(3, "client line");
        libvelk_log_write(3, "library line");
        tag[0] = 'C';  // Not copied: the change shows in the next line.
        velk_log_write(3, "changed tag");
        velk_log_init("");
        velk_log_write(3, "empty tag");
        velk_log_init(nullptr);
        velk_log_write(3, "null tag");
        return test::to_string(log.records());
    });
    EXPECT_EQ(transcript,
              "E/VELK-LIB: before init\n"
              "E/client: client line\n"
              "E/VELK-LIB: library line\n"
              "E/Client: changed tag\n"
              "E/: empty tag\n"
              "E/VELK-LIB: null tag\n");
}

TEST(LogChannelTest, LevelsMapToPriorities) {
    struct Case {
        int level;
        int priority;  // -1: nothing written
    };
    // Level 7 writes nothing, 5 and 6 are information and 4 is a warning; the rest of the table,
    // negative or above 7, comes out as an error. The lowest int is written as a subtraction
    // because 2147483648 does not fit an int.
    const Case cases[] = {
            {7, -1},
            {6, ANDROID_LOG_INFO},
            {5, ANDROID_LOG_INFO},
            {4, ANDROID_LOG_WARN},
            {3, ANDROID_LOG_ERROR},
            {2, ANDROID_LOG_ERROR},
            {0, ANDROID_LOG_ERROR},
            {-1, ANDROID_LOG_ERROR},
            {-2147483647 - 1, ANDROID_LOG_ERROR},
            {8, ANDROID_LOG_ERROR},
            {100, ANDROID_LOG_ERROR},
            {INT_MAX, ANDROID_LOG_ERROR},
    };
    for (const Case& c : cases) {
        // A new capture for each row, so that the records counted below are this row's alone: the
        // client's first, then the library's.
        LogCapture log;
        velk_log_write(c.level, "client %d", c.level);
        libvelk_log_write(c.level, "library %d", c.level);
        const std::vector<LogRecord> records = log.records();
        SCOPED_TRACE("level " + std::to_string(c.level));
        if (c.priority < 0) {
            EXPECT_TRUE(records.empty()) << test::to_string(records);
            continue;
        }
        // Fatal, since both records are indexed next.
        ASSERT_EQ(records.size(), 2U);
        EXPECT_EQ(records[0].priority, c.priority);
        EXPECT_EQ(records[0].text, "client " + std::to_string(c.level));
        EXPECT_EQ(records[1].priority, c.priority);
        EXPECT_EQ(records[1].tag, "VELK-LIB");
    }
}

TEST(LogChannelTest, DebugLevelReadsNoArgument) {
    // Formatting would dereference the bogus pointer and crash the child.
    const std::string transcript = test::in_child([] {
        LogCapture log;
        // Not null, because printf implementations often print a null string as "(null)" and the
        // test would then pass even if the text were formatted.
        const char* bogus = reinterpret_cast<const char*>(16);
        velk_log_write(7, "%s", bogus);
        libvelk_log_write(7, "%s %s", bogus, bogus);
        return "records: " + std::to_string(log.records().size());
    });
    EXPECT_EQ(transcript, "records: 0");
}

// The rows sit on both sides of the limit: 1023 bytes stay whole and 1024 lose one. An empty text
// still makes a record.
TEST(LogChannelTest, LinesAreCutTo1023Bytes) {
    const struct {
        size_t size;
        size_t written;
    } cases[] = {{0, 0}, {1022, 1022}, {1023, 1023}, {1024, 1023}, {5000, 1023}};
    for (const auto& c : cases) {
        LogCapture log;
        const std::string text(c.size, 'x');
        // Passed as an argument, so the limit is tested on the formatted line while the format
        // itself is two characters long.
        velk_log_write(3, "%s", text.c_str());
        const std::vector<LogRecord> records = log.records();
        ASSERT_EQ(records.size(), 1U);
        EXPECT_EQ(records[0].text, std::string(c.written, 'x')) << "text of " << c.size;
    }
}

}  // namespace
