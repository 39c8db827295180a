// The host's log daemon: each record becomes lines of the device's logcat file in logcat's
// brief format, and a copy on standard error when VELK_LOG_STDERR asks for one; it drops what a
// device drops, keeps the radio family's tags out of the main log, and follows no link.
#include <android/log.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/test_hooks.h"

#include "fixture/device.h"
#include "helpers/files.h"

namespace {

// "( 4242): ", the part of a line after its tag.
std::string pid_field() {
    // The pid is padded to five places but never cut. Even a ten-digit int needs 14 characters and
    // the NUL, which fits.
    char field[16];
    snprintf(field, sizeof(field), "(%5d): ", static_cast<int>(getpid()));
    return field;
}

class LogcatWriterTest : public ::testing::Test {
  protected:
    // Runs before each test, so the exact comparisons of the whole log see that test's own
    // records.
    void SetUp() override { test::reset_device(); }
};

TEST_F(LogcatWriterTest, RecordsReachTheDeviceLogInBriefFormat) {
    // A line is the priority letter, a slash, the tag padded to 8 characters, the pid field and
    // the text. "VELK-LIB" is exactly 8 and gets no padding, "T" gets seven spaces, and the longer
    // tag is kept whole. A newline in the text starts another line with the full prefix again.
    __android_log_write(ANDROID_LOG_ERROR, "VELK-LIB", "first");
    __android_log_write(ANDROID_LOG_WARN, "VELK-LIB", "two\nlines");
    __android_log_write(ANDROID_LOG_INFO, "a-long-client-tag", "long tag");
    __android_log_write(ANDROID_LOG_ERROR, "T", "short tag");
    const std::string p = pid_field();
    EXPECT_EQ(test::read_file(test::device_path("logcat")),
              "E/VELK-LIB" + p + "first\n" + "W/VELK-LIB" + p + "two\n" + "W/VELK-LIB" + p +
                      "lines\n" + "I/a-long-client-tag" + p + "long tag\n" + "E/T       " + p +
                      "short tag\n");
}

TEST_F(LogcatWriterTest, RecordsLongerThanItsStackBufferAreWrittenWhole) {
    // Three lines of 1000 bytes, each with its prefix: more than the writer holds on the stack.
    const std::string line(1000, 'y');
    // With a pid of up to five digits the prefix is 19 bytes, so the record comes to 3 * (19 +
    // 1000 + 1) = 3060 bytes.
    __android_log_write(ANDROID_LOG_WARN, "T", (line + "\n" + line + "\n" + line).c_str());
    const std::string prefix = "W/T       " + pid_field();
    EXPECT_EQ(test::read_file(test::device_path("logcat")),
              prefix + line + "\n" + prefix + line + "\n" + prefix + line + "\n");
}

TEST_F(LogcatWriterTest, RecordsAreCopiedToStandardErrorOnRequest) {
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    // Keeps the real standard error so that it can be put back after the pipe has taken its place.
    const int saved_stderr = dup(STDERR_FILENO);
    ASSERT_GE(saved_stderr, 0);
    ASSERT_GE(dup2(pipe_fds[1], STDERR_FILENO), 0);
    // Standard error is now the one write end in this process. Putting the old one back closes it,
    // so the read below meets the end of the pipe instead of blocking if nothing was copied.
    close(pipe_fds[1]);
    // The variable's value counts, not its mere presence: "0" asks for no copy.
    setenv("VELK_LOG_STDERR", "0", 1);
    __android_log_write(ANDROID_LOG_ERROR, "VELK-LIB", "not copied");
    setenv("VELK_LOG_STDERR", "1", 1);
    __android_log_write(ANDROID_LOG_ERROR, "VELK-LIB", "copied");
    unsetenv("VELK_LOG_STDERR");
    dup2(saved_stderr, STDERR_FILENO);
    close(saved_stderr);
    char copy[256] = {};
    const ssize_t size = read(pipe_fds[0], copy, sizeof(copy) - 1);
    close(pipe_fds[0]);
    // A failed read returns -1, which is taken as an empty copy and fails the comparison instead
    // of becoming a huge length.
    EXPECT_EQ(std::string(copy, size > 0 ? static_cast<size_t>(size) : 0),
              "E/VELK-LIB" + pid_field() + "copied\n");
    EXPECT_EQ(test::read_file(test::device_path("logcat")),
              "E/VELK-LIB" + pid_field() + "not copied\nE/VELK-LIB" + pid_field() + "copied\n");
}

TEST_F(LogcatWriterTest, PrioritiesBelowVerboseAreDropped) {
    const struct {
        int priority;
        std::string line;  // "" when dropped
    } cases[] = {
            {-1, ""},
            {ANDROID_LOG_UNKNOWN, ""},
            {ANDROID_LOG_DEFAULT, ""},
            {ANDROID_LOG_VERBOSE, "V/T       "},
            {ANDROID_LOG_DEBUG, "D/T       "},
            {ANDROID_LOG_INFO, "I/T       "},
            {ANDROID_LOG_WARN, "W/T       "},
            {ANDROID_LOG_ERROR, "E/T       "},
            {ANDROID_LOG_FATAL, "F/T       "},
    };
    for (const auto& c : cases) {
        test::empty_file(test::device_path("logcat"));
        const int result = __android_log_write(c.priority, "T", "text");
        const std::string expected = c.line.empty() ? "" : c.line + pid_field() + "text\n";
        // A successful write returns the length of the finished line, prefix and newline included:
        // 10 + 9 + 5 = 24 for "text" under a pid of up to five digits. A dropped record returns
        // -EPERM and leaves the file empty.
        EXPECT_EQ(result, c.line.empty() ? -EPERM : static_cast<int>(expected.size()))
                << "priority " << c.priority;
        EXPECT_EQ(test::read_file(test::device_path("logcat")), expected)
                << "priority " << c.priority;
    }
}

void count_record(int /*priority*/, const char* /*tag*/, const char* /*text*/, void* cookie) {
    // The cookie has to point to a live int, so the test removes this sink before its counter goes
    // out of scope.
    ++*static_cast<int*>(cookie);
}

// As liblog does on a device, where those lines go to the radio buffer.
TEST_F(LogcatWriterTest, RadioTagsStayOutOfTheMainLog) {
    // The table pins three rules. RIL, IMS and QC_RIL match as prefixes, so RILJ and QC_RILD are
    // radio tags. HTC_RIL, AT, GSM, PHONE and the like must match whole, so HTC_RILJ and ATX are
    // not. Case matters, so "ril" and "sms" stay in the main log.
    const struct {
        const char* tag;
        bool radio;
    } cases[] = {
            {"RIL", true},       {"RILJ", true},   {"RIL-X", true},   {"IMS", true},
            {"IMSPHONE", true},  {"QC_RIL", true}, {"QC_RILD", true}, {"HTC_RIL", true},
            {"AT", true},        {"GSM", true},    {"STK", true},     {"SMS", true},
            {"CDMA", true},      {"PHONE", true},  {"ril", false},    {"RI", false},
            {"XRIL", false},     {"IM", false},    {"QC_RI", false},  {"HTC_RILJ", false},
            {"ATX", false},      {"GSM1", false},  {"PHONES", false}, {"sms", false},
            {"VELK-LIB", false}, {"", false},
    };
    for (const auto& c : cases) {
        test::empty_file(test::device_path("logcat"));
        // Removes what an earlier case wrote; for a tag outside the radio family the file then has
        // to read as empty.
        unlink(test::device_path("logcat-radio").c_str());
        int captured = 0;
        host::set_log_sink(count_record, &captured);
        // A radio record still counts as written and returns a positive length; it just goes to
        // the other file and past the sink.
        EXPECT_GT(__android_log_write(ANDROID_LOG_ERROR, c.tag, "text"), 0) << c.tag;
        host::set_log_sink(nullptr, nullptr);
        std::string line = "E/" + std::string(c.tag);
        // "E/" and a tag of 8 make 10 characters, so "E/RIL" gets 5 spaces. The comparison guards
        // the subtraction, which is unsigned and would wrap for a longer tag.
        line.append(line.size() < 10 ? 10 - line.size() : 0, ' ');
        line += pid_field() + "text\n";
        EXPECT_EQ(test::read_file(test::device_path("logcat")), c.radio ? "" : line) << c.tag;
        EXPECT_EQ(test::read_file(test::device_path("logcat-radio")), c.radio ? line : "") << c.tag;
        EXPECT_EQ(captured, c.radio ? 0 : 1) << c.tag;
    }
}

// Another user of a device whose root others can write to must not steer root's log lines
// into a file of theirs.
TEST_F(LogcatWriterTest, TheLogIsNeverOpenedOrMadeThroughALink) {
    const std::string victim = test::device_path("victim");
    const std::string planted = test::device_path("planted");
    const struct {
        const char* what;
        const char* log;
        std::string target;  // of the link; "" for none
    } cases[] = {
            {"a link to a file at the main log", "logcat", victim},
            {"a dangling link at the main log", "logcat", planted},
            {"a link to a file at the radio log", "logcat-radio", victim},
            {"a dangling link at the radio log", "logcat-radio", planted},
            {"no main log", "logcat", ""},
            {"no radio log", "logcat-radio", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string log = test::device_path(c.log);
        test::write_file(victim, "keep");
        // Clears the name first, since symlink fails if anything is already there.
        unlink(log.c_str());
        if (!c.target.empty()) {
            ASSERT_EQ(symlink(c.target.c_str(), log.c_str()), 0);
        }
        // The tag picks the file: "RIL" sends the record to the radio log, "T" to the main one.
        const char* const tag = std::string(c.log) == "logcat" ? "T" : "RIL";
        const int result = __android_log_write(ANDROID_LOG_ERROR, tag, "text");
        EXPECT_EQ(test::read_file(victim), "keep");
        // Creating the log through a dangling link would make this file.
        EXPECT_FALSE(test::file_exists(planted));
        struct stat status {};
        // lstat looks at the name itself; stat would follow the link and report on its target.
        ASSERT_EQ(lstat(log.c_str(), &status), 0);
        if (c.target.empty()) {
            EXPECT_GT(result, 0);
            EXPECT_TRUE(S_ISREG(status.st_mode));
            EXPECT_NE(test::read_file(log).find("text\n"), std::string::npos);
        } else {
            // ELOOP is what open gives for a link in the last place of a path under O_NOFOLLOW.
            // The link itself must be left in place, neither replaced nor removed.
            EXPECT_EQ(result, -ELOOP);
            EXPECT_TRUE(S_ISLNK(status.st_mode));
        }
        unlink(log.c_str());
    }
    unlink(victim.c_str());
    // The loop has unlinked the main log, so an empty one is put back for whatever uses the device
    // next.
    test::write_file(test::device_path("logcat"), "", 0666);
}

}  // namespace
