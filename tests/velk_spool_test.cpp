// velk-spool, the reader of the pre-boot spool, run as a program on small spool files: its exact
// output, its messages about damaged records and its exit status.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "fixture/device.h"
#include "fixture/lock_holder.h"
#include "fixture/program.h"
#include "helpers/child.h"
#include "helpers/files.h"
#include "helpers/full_output.h"
#include "spool/spool_file.h"

namespace {

const std::string kSep = "\x1f";
const std::string kBad = "\xef\xbf\xbd";  // U+FFFD, which stands for each byte that is not UTF-8

std::string record(const std::string& feature, const std::string& detail,
                   const std::string& value) {
    return feature + kSep + detail + kSep + value + "\n";
}

// A run of the reader takes about a second at most, under an emulator or a sanitizer too; one
// still running after this hangs, and is killed so that its test fails at once.
constexpr int kDeadlineMs = 10000;

test::Ran run_spool(const std::vector<std::string>& args) {
    return test::finish_program(test::spawn_program("velk-spool", args), kDeadlineMs);
}

struct Case {
    const char* name;
    std::string file;
    std::string out;
    std::vector<std::string> damaged;  // each "offset N: what", in order
    int exit_status;
};

class VelkSpoolTest : public ::testing::Test {
  protected:
    void SetUp() override { test::reset_device(); }

    // Runs velk-spool on a file holding |content|.
    test::Ran run_on(const std::string& content) {
        test::write_file(path_, content);
        return run_spool({path_});
    }

    // The standard error that |damaged| lines give for the file of run_on.
    std::string messages(const std::vector<std::string>& damaged) const {
        std::string err;
        for (const std::string& line : damaged) err += "velk-spool: " + path_ + ": " + line + "\n";
        return err;
    }

    // Each case's file listed as the case says.
    void expect_listings(const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const test::Ran run = run_on(c.file);
            EXPECT_EQ(run.out, c.out);
            EXPECT_EQ(run.err, messages(c.damaged));
            EXPECT_EQ(run.exit_status, c.exit_status);
        }
    }

    const std::string path_ = test::device_path("case.log");
};

TEST_F(VelkSpoolTest, ShowsGoodRecordsAndReportsDamagedOnes) {
    const std::vector<Case> cases = {
            {"an empty file", "", "", {}, 0},
            {"good records: the int64 limits, an empty detail, text to escape",
             record("ABCD", "ok", "-42") + record("WIFI", "", "0") +
                     record("TEMP", "min", "-9223372036854775808") +
                     record("TEMP", "max", "9223372036854775807") +
                     record("TEMP", "caf\xc3\xa9 \"q\" \\ \t\r\x01\x7f", "1"),
             R"({"offset":0,"feature":"ABCD","detail":"ok","value":-42}
{"offset":12,"feature":"WIFI","detail":"","value":0}
{"offset":20,"feature":"TEMP","detail":"min","value":-9223372036854775808}
{"offset":50,"feature":"TEMP","detail":"max","value":9223372036854775807}
{"offset":79,"feature":"TEMP","detail":"café \"q\" \\ \t\r\u0001\u007f","value":1}
)",
             {},
             0},
            {"a detail holding 0x1F has one separator too many",
             record("ABCD", "a" + kSep + "b", "7") + record("WIFI", "", "0"),
             R"({"offset":11,"feature":"WIFI","detail":"","value":0}
)",
             {"offset 0: 3 separators, expected 2"},
             1},
            {"a detail holding 0x0A splits its record into two damaged ones",
             record("ABCD", "line one\nline two", "7") + record("WIFI", "", "0"),
             R"({"offset":25,"feature":"WIFI","detail":"","value":0}
)",
             {"offset 0: 1 separator, expected 2", "offset 14: 1 separator, expected 2"},
             1},
            {"records cut by failed writes in the middle: the next record is glued on",
             "ABCD" + kSep + "part" + record("WIFI", "", "0") + "ABCD" + kSep + "ok" + kSep + "4" +
                     record("WIFI", "", "1") + record("BOOT", "next", "5"),
             R"({"offset":34,"feature":"BOOT","detail":"next","value":5}
)",
             {"offset 0: 3 separators, expected 2", "offset 17: 4 separators, expected 2"},
             1},
            {"a record cut at the end of the file, even one that lacks only its newline",
             record("WIFI", "", "0") + "ABCD" + kSep + "ok" + kSep + "42",
             R"({"offset":0,"feature":"WIFI","detail":"","value":0}
)",
             {"offset 8: no newline at end of file (record cut short)"},
             1},
            {"NUL bytes, which the library never writes but a zeroed or punched range leaves",
             record("ABCD", std::string("ze\0ro", 5), "7") + std::string(6, '\0') + "FI" + kSep +
                     kSep + "0\n" + record("BOOT", "", "1"),
             R"({"offset":25,"feature":"BOOT","detail":"","value":1}
)",
             {"offset 0: a NUL byte at byte 7 of the record",
              "offset 13: a NUL byte at byte 0 of the record"},
             1},
            {"a record without any separator, and a lone newline",
             "garbage\n\n",
             "",
             {"offset 0: 0 separators, expected 2", "offset 8: 0 separators, expected 2"},
             1},
            {"invalid UTF-8: each stray byte shows as U+FFFD and the exact bytes come in base64",
             record("ABCD", "caf\xe9", "1") + record("\xff\xfe\xfd", "ok", "2") +
                     record("ABCD", "\xc0\xaf \xed\xa0\x80 \xf4\x90\x80\x80 \xe2\x82", "3") +
                     record("ABCD", "\xc3\xa9\xe9\xf0\x9f\x98\x80", "4"),
             R"({"offset":0,"feature":"ABCD","detail":"caf)" + kBad +
                     R"(","value":1,"detail_base64":"Y2Fm6Q=="}
{"offset":12,"feature":")" +
                     kBad + kBad + kBad +
                     R"(","detail":"ok","value":2,"feature_base64":"//79"}
{"offset":21,"feature":"ABCD","detail":")" +
                     kBad + kBad + " " + kBad + kBad + kBad + " " + kBad + kBad + kBad + kBad +
                     " " + kBad + kBad +
                     R"(","value":3,"detail_base64":"wK8g7aCAIPSQgIAg4oI="}
{"offset":43,"feature":"ABCD","detail":"é)" +
                     kBad +
                     R"(😀","value":4,"detail_base64":"w6np8J+YgA=="}
)",
             {},
             0},
    };
    expect_listings(cases);
}

// A record of |size| bytes in all, its detail of 'p's: what puts the next byte where a case needs.
std::string filler(size_t size) {
    return record("FILL", std::string(size - 8, 'p'), "0");
}

std::string filler_line(size_t offset, size_t size) {
    return R"({"offset":)" + std::to_string(offset) + R"(,"feature":"FILL","detail":")" +
           std::string(size - 8, 'p') + R"(","value":0})" + "\n";
}

TEST_F(VelkSpoolTest, TheWholeRecordAfterATearAtA4096ByteBoundaryIsShown) {
    const std::string next = record("NEXT", "whole", "2");
    const auto next_at = [](size_t offset) {
        return R"({"offset":)" + std::to_string(offset) +
               R"(,"feature":"NEXT","detail":"whole","value":2})" + "\n";
    };
    const auto cut_before = [](size_t offset, size_t record) {
        return "offset " + std::to_string(offset) + ": no newline before the record at offset " +
               std::to_string(record) + " (record cut short)";
    };
    const std::string long_detail(4095, 'l');
    const std::vector<Case> cases = {
            {"torn in the detail",
             filler(100) + ("TORN" + kSep + std::string(3991, 't')) + next,
             filler_line(0, 100) + next_at(4096),
             {cut_before(100, 4096)},
             1},
            {"torn in the feature code: glued, it would be one record of a 6-byte code",
             filler(4094) + "TO" + next,
             filler_line(0, 4094) + next_at(4096),
             {cut_before(4094, 4096)},
             1},
            {"torn in the value",
             filler(4087) + "TORN" + kSep + "d" + kSep + "12" + next,
             filler_line(0, 4087) + next_at(4096),
             {cut_before(4087, 4096)},
             1},
            {"two tears in one span: one damaged line",
             filler(100) + "TOR1" + kSep + std::string(3991, 'a') + "TOR2" + kSep +
                     std::string(4091, 'b') + next,
             filler_line(0, 100) + next_at(8192),
             {cut_before(100, 8192)},
             1},
            {"a long record after the tear, across the next boundary, is shown whole",
             filler(100) + "TORN" + kSep + std::string(3991, 't') +
                     record("LONG", long_detail, "3"),
             filler_line(0, 100) + R"({"offset":4096,"feature":"LONG","detail":")" + long_detail +
                     R"(","value":3})" + "\n",
             {cut_before(100, 4096)},
             1},
            // Where a record does not start at a boundary, what of it lies after one is no record
            // of its own, though it may look like one of a 2-byte code.
            {"a tear elsewhere, and the next record across the boundary",
             filler(4086) + "TORN" + kSep + "xxx" + record("ABCD", "d", "1") + next,
             filler_line(0, 4086) + next_at(4103),
             {"offset 4086: 3 separators, expected 2"},
             1},
            {"a tear elsewhere, and a long record across two boundaries",
             filler(4080) + "TORN" + kSep + "xxxxx" + record("LONG", long_detail, "3"),
             filler_line(0, 4080),
             {"offset 4080: 3 separators, expected 2"},
             1},
            {"after the boundary, a feature code of 5 bytes",
             filler(100) + "TORN" + kSep + std::string(3991, 't') + record("NEXT5", "whole", "2"),
             filler_line(0, 100),
             {"offset 100: 3 separators, expected 2"},
             1},
            {"after the boundary, a value that \"%ld\" does not write",
             filler(100) + "TORN" + kSep + std::string(3991, 't') + record("NEXT", "whole", "02"),
             filler_line(0, 100),
             {"offset 100: 3 separators, expected 2"},
             1},
            {"a record of a long code across a boundary, but not 4 bytes before its separator",
             filler(4093) + record("ABCDEFGH", "d", "1"),
             filler_line(0, 4093) +
                     R"({"offset":4093,"feature":"ABCDEFGH","detail":"d","value":1})" + "\n",
             {},
             0},
    };
    expect_listings(cases);
}

// A sender killed inside its write, as the kernel stops one at a fatal signal: between two
// pages. It takes the lock as the library's writer does, writes |head| (its record's start, up
// to a multiple of 4096 in the file) and is killed there, holding the lock. Returns how it
// ended.
std::string kill_inside_a_write(const std::string& head) {
    int written[2];
    if (pipe2(written, O_CLOEXEC) != 0) return "pipe2 failed";
    const pid_t sender = fork();
    if (sender < 0) return "fork failed";
    if (sender == 0) {
        const int fd = open(test::spool_path().c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        if (fd < 0 || flock(fd, LOCK_EX) != 0) _exit(1);
        if (write(fd, head.data(), head.size()) != static_cast<ssize_t>(head.size())) _exit(1);
        if (write(written[1], "w", 1) != 1) _exit(1);
        for (;;) pause();
    }
    close(written[1]);
    char byte = 0;
    const bool wrote = read(written[0], &byte, 1) == 1;
    close(written[0]);
    kill(sender, SIGKILL);
    int status = 0;
    waitpid(sender, &status, 0);
    if (!wrote) return "the sender wrote nothing";
    return WIFSIGNALED(status) ? strsignal(WTERMSIG(status)) : "exited";
}

TEST_F(VelkSpoolTest, TheRecordAfterAKilledSenderIsReadBack) {
    test::create_spool();
    ASSERT_EQ(save_velk_to_file("BOOT", "early", 42), 0);  // 14 bytes
    // Torn in its detail at 4096. The next sender waits for the lock and appends after it.
    const std::string torn = record("TORN", std::string(4095, 't'), "1").substr(0, 4096 - 14);
    ASSERT_EQ(kill_inside_a_write(torn), strsignal(SIGKILL));
    ASSERT_EQ(save_velk_to_file("NEXT", "whole", 2), 0);  // 13 bytes
    // Torn in its feature code at 8192: the two would read as one record of an 11-byte code.
    const std::string second = std::string(8192 - 4109 - 2 - 8, 'f');
    ASSERT_EQ(save_velk_to_file("FILL", second.c_str(), 3), 0);
    ASSERT_EQ(kill_inside_a_write("TO"), strsignal(SIGKILL));
    ASSERT_EQ(save_velk_to_file("AFTR", "", 4), 0);
    // The last one is left without its newline.
    ASSERT_EQ(kill_inside_a_write("LAST" + kSep + "cut"), strsignal(SIGKILL));

    const test::Ran run = run_spool({});
    EXPECT_EQ(run.out, R"({"offset":0,"feature":"BOOT","detail":"early","value":42}
{"offset":4096,"feature":"NEXT","detail":"whole","value":2}
{"offset":4109,"feature":"FILL","detail":")" +
                               second +
                               R"(","value":3}
{"offset":8192,"feature":"AFTR","detail":"","value":4}
)");
    const std::string prefix = "velk-spool: " + test::spool_path() + ": offset ";
    EXPECT_EQ(run.err, prefix +
                               "14: no newline before the record at offset 4096 (record cut "
                               "short)\n" +
                               prefix +
                               "8190: no newline before the record at offset 8192 (record cut "
                               "short)\n" +
                               prefix + "8200: no newline at end of file (record cut short)\n");
    EXPECT_EQ(run.exit_status, 1);
}

// Starts a test child's full-disk scenario: its own mount namespace, so that nothing outside
// it sees the file system mounted there.
constexpr char kCannotMount[] = "cannot mount here: ";

// Mounts a tmpfs of |bytes| on the spool's folder, in a mount namespace of this process's own.
// "" or why not, starting with kCannotMount.
std::string mount_small_spool_folder(size_t bytes) {
    const std::string spool = test::spool_path();
    const std::string folder = spool.substr(0, spool.rfind('/'));
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    if (unshare(CLONE_NEWNS) != 0) return kCannotMount + std::string(strerror(errno));
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("velk-small", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        return kCannotMount + std::string(strerror(errno));
    }
    const int fd = open(spool.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return "cannot create the spool: " + std::string(strerror(errno));
    close(fd);
    return "";
}

// The reader's listing of the spool when it is exactly |expected|, else what differs.
std::string listing_differs(const char* when, const std::string& expected) {
    const test::Ran run = run_spool({});
    if (run.exit_status == 0 && run.err.empty() && run.out == expected) return "";
    return std::string(when) + ": exit " + std::to_string(run.exit_status) + ", " +
           std::to_string(std::count(run.out.begin(), run.out.end(), '\n')) + " of " +
           std::to_string(std::count(expected.begin(), expected.end(), '\n')) +
           " records listed, standard error: " + run.err;
}

TEST_F(VelkSpoolTest, AFullFileSystemTearsNoRecord) {
    const std::string outcome = test::in_child([] {
        const std::string mounted = mount_small_spool_folder(256 * 1024);
        if (!mounted.empty()) return mounted;
        // Space that comes back once the spool has filled the rest.
        const std::string ballast = test::device_path("data/local/velk/ballast");
        test::write_file(ballast, std::string(64 * 1024, 'b'));
        const std::string detail(1000, 'f');  // records that end anywhere in a page

        std::string expected;
        size_t offset = 0;
        int refused = 0;
        for (long i = 0; i < 1000 && refused < 5; ++i) {
            const int result = save_velk_to_file("FULL", detail.c_str(), i);
            if (result != 0) {
                if (result != -ENOSPC)
                    return "send " + std::to_string(i) + " gave " + std::to_string(result);
                ++refused;
                continue;
            }
            expected += "{\"offset\":" + std::to_string(offset) +
                        ",\"feature\":\"FULL\",\"detail\":\"" + detail +
                        "\",\"value\":" + std::to_string(i) + "}\n";
            offset += record("FULL", detail, std::to_string(i)).size();
        }
        if (refused == 0 || expected.empty()) return std::string("the file system never filled");
        const std::string full = listing_differs("with the file system full", expected);
        if (!full.empty()) return full;

        if (unlink(ballast.c_str()) != 0) return "unlink: " + std::string(strerror(errno));
        if (save_velk_to_file("NEXT", "after", 1) != 0) return std::string("no room after all");
        expected += "{\"offset\":" + std::to_string(offset) +
                    ",\"feature\":\"NEXT\",\"detail\":\"after\",\"value\":1}\n";
        return listing_differs("once there was room again", expected);
    });
    if (outcome.rfind(kCannotMount, 0) == 0) GTEST_SKIP() << "no tmpfs for the spool: " << outcome;
    EXPECT_EQ(outcome, "");
}

TEST_F(VelkSpoolTest, AValueMustBeWhatPercentLdWrites) {
    const struct {
        const char* value;
        const char* problem;
    } cases[] = {
            {"", "value is not a number: \"\""},
            {"-", "value is not a number: \"-\""},
            {"+1", "value is not a number: \"+1\""},
            {" 1", "value is not a number: \" 1\""},
            {"12a", "value is not a number: \"12a\""},
            {"1.5", "value is not a number: \"1.5\""},
            {"0x1f", "value is not a number: \"0x1f\""},
            {"007", "value has a leading zero: \"007\""},
            {"00", "value has a leading zero: \"00\""},
            {"-0", "value has a leading zero: \"-0\""},
            {"9223372036854775808", "value is out of the int64 range: \"9223372036854775808\""},
            {"-9223372036854775809", "value is out of the int64 range: \"-9223372036854775809\""},
            {"100000000000000000000", "value is out of the int64 range: \"100000000000000000000\""},
            {"12345678901234567890123456789012345678901234567890",
             "value is out of the int64 range: \"1234567890123456789012345678901234567890\"... "
             "(50 bytes)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const test::Ran run = run_on(record("ABCD", "d", "1") + record("ABCD", "d", c.value));
        EXPECT_EQ(run.out, "{\"offset\":0,\"feature\":\"ABCD\",\"detail\":\"d\",\"value\":1}\n");
        EXPECT_EQ(run.err, messages({std::string("offset 9: ") + c.problem}));
        EXPECT_EQ(run.exit_status, 1);
    }
}

TEST_F(VelkSpoolTest, LongRecordsAreReadWholeUpToTheLimit) {
    // A detail far longer than one read, as a writer other than the library could leave it.
    const std::string detail(200000, 'd');
    const std::string over_limit(16 * 1024 * 1024 + 100, 'x');
    const test::Ran run =
            run_on(record("LONG", detail, "1") + over_limit + "\n" + record("WIFI", "", "0"));
    const std::string long_line =
            R"({"offset":0,"feature":"LONG","detail":")" + detail + R"(","value":1})" + "\n";
    EXPECT_EQ(run.out, long_line + "{\"offset\":" + std::to_string(200008 + over_limit.size() + 1) +
                               ",\"feature\":\"WIFI\",\"detail\":\"\",\"value\":0}\n");
    EXPECT_EQ(run.err, messages({"offset 200008: record of 16777317 bytes, longer than this "
                                 "reader's limit of 16777216"}));
    EXPECT_EQ(run.exit_status, 1);
}

TEST_F(VelkSpoolTest, WhatCannotBeReadOrIsNotARegularFileIsSaidInOneLine) {
    const std::string unfed_fifo = test::device_path("unfed.fifo");
    const std::string fed_fifo = test::device_path("fed.fifo");
    ASSERT_EQ(mkfifo(unfed_fifo.c_str(), 0644), 0);
    ASSERT_EQ(mkfifo(fed_fifo.c_str(), 0644), 0);
    // This process is the FIFO's writer for the whole test, with a record waiting in it, so a
    // reader that opened it blocking would get the record and then wait for ever.
    const int writer = open(fed_fifo.c_str(), O_RDWR | O_CLOEXEC);  // never waits for a reader
    ASSERT_GE(writer, 0);
    const std::string waiting = record("BOOT", "", "1");
    ASSERT_EQ(write(writer, waiting.data(), waiting.size()), static_cast<ssize_t>(waiting.size()));

    const struct {
        std::string path;
        std::string why;
    } cases[] = {
            {test::device_path("missing.log"), "No such file or directory"},
            {test::device_path("data"), "a directory, not a regular file"},
            {unfed_fifo, "a FIFO, not a regular file"},
            {fed_fifo, "a FIFO, not a regular file"},
            {"/dev/zero", "a character device, not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const test::Ran run = run_spool({c.path});
        EXPECT_EQ(run.exit_status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "velk-spool: " + c.path + ": " + c.why + "\n");
    }
    close(writer);
}

// A spool far larger than what the reader's output pipe holds, of records of one size.
constexpr size_t kBigSpoolRecords = 80000;
constexpr size_t kBigSpoolRecordBytes = 54;

std::string big_spool_record(size_t i) {
    return record("GROW", std::string(40, 'd'), std::to_string(1000000 + i));
}

// What the reader prints for the first |count| records of the big spool.
std::string big_spool_listing(size_t count) {
    std::string listing;
    for (size_t i = 0; i < count; ++i) {
        listing += "{\"offset\":" + std::to_string(i * kBigSpoolRecordBytes) +
                   ",\"feature\":\"GROW\",\"detail\":\"" + std::string(40, 'd') +
                   "\",\"value\":" + std::to_string(1000000 + i) + "}\n";
    }
    return listing;
}

// The end of |text|, where a listing that read too far or too little differs.
std::string tail(const std::string& text) {
    return text.substr(text.size() > 300 ? text.size() - 300 : 0);
}

// Writes the big spool to the device's spool file and starts the reader on it. Returns once the
// reader has printed its first bytes, which |*first| gets: it has opened the file then, and, as
// its output is not read meanwhile, it stops on the full pipe a few chunks into the file.
// |tail| follows the records: the start of one being appended, say.
test::Spawned start_reading_big_spool(std::string* first, const std::string& tail = "") {
    std::string content;
    for (size_t i = 0; i < kBigSpoolRecords; ++i) content += big_spool_record(i);
    content += tail;
    test::write_file(test::spool_path(), content, 0666);
    const test::Spawned reader = test::spawn_program("velk-spool", {});
    pollfd output = {reader.out, POLLIN, 0};
    char chunk[4096];
    const ssize_t got =
            poll(&output, 1, kDeadlineMs) == 1 ? read(reader.out, chunk, sizeof(chunk)) : 0;
    if (got > 0) first->assign(chunk, static_cast<size_t>(got));
    return reader;
}

TEST_F(VelkSpoolTest, RecordsAppendedWhileReadingAreLeftForTheNextRun) {
    std::string first;
    const test::Spawned reader = start_reading_big_spool(&first);
    ASSERT_NE(first, "");
    // A second process appends with the library's writer while the reader is mid-file.
    ASSERT_EQ(test::in_child([] {
                  for (long i = 0; i < 1000; ++i) {
                      if (save_velk_to_file("LATE", "appended", i) != 0) return "append failed";
                  }
                  return "";
              }),
              "");
    const test::Ran run = test::finish_program(reader, kDeadlineMs);
    const std::string out = first + run.out;
    EXPECT_TRUE(out == big_spool_listing(kBigSpoolRecords)) << tail(out);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exit_status, 0);
}

TEST_F(VelkSpoolTest, ARecordBeingAppendedAcrossTheSizeAtOpenIsNoDamage) {
    // The reader opens the file while a writer is midway through a record: the size that it
    // sees ends inside that record, which is whole by the time the reader gets there.
    const std::string late = record("LATE", "appended across the size at open", "7");
    const size_t half = late.size() / 2;
    std::string first;
    const test::Spawned reader = start_reading_big_spool(&first, late.substr(0, half));
    ASSERT_NE(first, "");
    const int fd = open(test::spool_path().c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, late.data() + half, late.size() - half),
              static_cast<ssize_t>(late.size() - half));
    close(fd);
    const test::Ran run = test::finish_program(reader, kDeadlineMs);
    const std::string out = first + run.out;
    EXPECT_TRUE(out == big_spool_listing(kBigSpoolRecords)) << tail(out);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exit_status, 0);
}

TEST_F(VelkSpoolTest, AFileTruncatedWhileBeingReadEndsCleanly) {
    constexpr size_t kKept = kBigSpoolRecords / 2;
    const struct {
        const char* name;
        off_t size;
        bool exact;  // whether the reader had not yet read past the new end
    } cases[] = {
            {"into the middle of a record", kKept * kBigSpoolRecordBytes + 20, true},
            {"to nothing, as a rotation does", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string first;
        const test::Spawned reader = start_reading_big_spool(&first);
        ASSERT_NE(first, "");
        ASSERT_EQ(truncate(test::spool_path().c_str(), c.size), 0);
        const test::Ran run = test::finish_program(reader, kDeadlineMs);
        const std::string out = first + run.out;
        // The records read whole, and no word about the one that the truncation cut.
        if (c.exact) {
            EXPECT_TRUE(out == big_spool_listing(kKept)) << tail(out);
        } else {
            const size_t lines = static_cast<size_t>(std::count(out.begin(), out.end(), '\n'));
            EXPECT_TRUE(out == big_spool_listing(lines)) << tail(out);
        }
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.exit_status, 0);
    }
}

// The lines of |listing|, each with its newline.
std::set<std::string> lines_of(const std::string& listing) {
    std::set<std::string> lines;
    for (size_t start = 0, end; (end = listing.find('\n', start)) != std::string::npos;
         start = end + 1) {
        lines.insert(listing.substr(start, end - start + 1));
    }
    return lines;
}

// What the framework does once boot has completed, as a real second process: it reads the spool
// and empties it under its lock; then senders fill it again, with records of |detail_size|.
std::string empty_and_refill(size_t records, size_t detail_size) {
    return test::in_child([records, detail_size] {
        const int fd = open(test::spool_path().c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0 || flock(fd, LOCK_EX) != 0) return "cannot lock the spool";
        char chunk[65536];
        while (read(fd, chunk, sizeof(chunk)) > 0) {
        }
        if (ftruncate(fd, 0) != 0) return "cannot empty the spool";
        close(fd);
        const std::string detail(detail_size, 'n');
        for (size_t i = 0; i < records; ++i) {
            if (save_velk_to_file("NEWR", detail.c_str(), static_cast<long>(2000000 + i)) != 0) {
                return "append failed";
            }
        }
        return "";
    });
}

TEST_F(VelkSpoolTest, ASpoolEmptiedAndRefilledWhileBeingReadShowsOnlyRecordsThatWereSent) {
    constexpr size_t kRefill = 10000;
    const std::set<std::string> old_lines = lines_of(big_spool_listing(kBigSpoolRecords));
    // New records as long as the old ones, where an old record's head and a new one's tail would
    // look well formed; and one byte longer, where records start elsewhere than before.
    for (const size_t detail_size : {size_t{40}, size_t{41}}) {
        std::string refilled;
        for (size_t i = 0; i < kRefill; ++i) {
            refilled += R"({"offset":)" + std::to_string(i * (detail_size + 14)) +
                        R"(,"feature":"NEWR","detail":")" + std::string(detail_size, 'n') +
                        R"(","value":)" + std::to_string(2000000 + i) + "}\n";
        }
        const std::set<std::string> new_lines = lines_of(refilled);
        for (int round = 0; round < 5; ++round) {
            SCOPED_TRACE("details of " + std::to_string(detail_size) + " bytes, round " +
                         std::to_string(round));
            std::string first;
            const test::Spawned reader = start_reading_big_spool(&first);
            ASSERT_NE(first, "");
            ASSERT_EQ(empty_and_refill(kRefill, detail_size), "");
            const test::Ran run = test::finish_program(reader, kDeadlineMs);
            size_t unsent = 0;
            std::string example;
            for (const std::string& line : lines_of(first + run.out)) {
                if (old_lines.count(line) == 0 && new_lines.count(line) == 0) {
                    ++unsent;
                    example = line;
                }
            }
            EXPECT_EQ(unsent, 0U) << "for instance " << example;
            EXPECT_EQ(run.err, "");
            EXPECT_EQ(run.exit_status, 0);
        }
    }
}

TEST_F(VelkSpoolTest, ByDefaultItReadsTheSpoolOfTheDevice) {
    test::write_file(test::spool_path(), record("BOOT", "early", "42"));
    const test::Ran run = run_spool({});
    EXPECT_EQ(run.out, "{\"offset\":0,\"feature\":\"BOOT\",\"detail\":\"early\",\"value\":42}\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exit_status, 0);

    unlink(test::spool_path().c_str());
    const test::Ran absent = run_spool({});
    EXPECT_EQ(absent.exit_status, 2);
    EXPECT_EQ(absent.err, "velk-spool: " + test::spool_path() + ": No such file or directory\n");
}

TEST_F(VelkSpoolTest, WaitsForAWriterThatHoldsTheLockAndNeverChangesTheFile) {
    const std::string content = record("BOOT", "early", "42");
    test::write_file(path_, content, 0444);
    const int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // As a writer in the middle of an append holds it.
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    struct stat before {};
    ASSERT_EQ(stat(path_.c_str(), &before), 0);
    const test::Spawned reader = test::spawn_program("velk-spool", {path_});
    pollfd output = {reader.out, POLLIN, 0};
    EXPECT_EQ(poll(&output, 1, 300), 0) << "read while a writer held the lock";
    ASSERT_EQ(flock(fd, LOCK_UN), 0);
    const test::Ran run = test::finish_program(reader, kDeadlineMs);
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.out, "{\"offset\":0,\"feature\":\"BOOT\",\"detail\":\"early\",\"value\":42}\n");
    struct stat after {};
    ASSERT_EQ(stat(path_.c_str(), &after), 0);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(test::read_file(path_), content);
    close(fd);
}

TEST_F(VelkSpoolTest, ALockHeldForSecondsEndsTheListingInOneLine) {
    test::write_file(path_, record("BOOT", "early", "42"));
    // A real second process, as a sender stopped in the middle of an append would hold it.
    const test::LockHolder holder(getuid(), path_);
    ASSERT_TRUE(holder.held());
    const test::Ran run = run_spool({path_});
    EXPECT_EQ(run.exit_status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "velk-spool: " + path_ +
                               ": locked by another process for 5 s (a sender stopped while "
                               "appending holds it)\n");
}

TEST_F(VelkSpoolTest, OutputThatCannotBeWrittenIsAFailure) {
    test::write_file(path_, record("BOOT", "early", "42"));
    const std::string empty = test::device_path("empty.log");
    test::write_file(empty, "");
    const std::string full = "velk-spool: standard output: No space left on device\n";
    const struct {
        std::vector<std::string> args;
        int exit_status;
        std::string err;
    } cases[] = {
            {{"--help"}, 2, full},
            {{path_}, 2, full},
            {{empty}, 0, ""},  // nothing to write, nothing lost
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front());
        const test::Ran run = test::run_with_full_output("velk-spool", c.args);
        EXPECT_EQ(run.exit_status, c.exit_status);
        EXPECT_EQ(run.err, c.err);
    }
}

TEST_F(VelkSpoolTest, BadCommandLinesExitTwoInOneLine) {
    test::write_file(path_, "");
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
            {{"-x"},
             "velk-spool: unknown option: \"-x\"; usage: velk-spool [FILE] (see "
             "velk-spool --help)\n"},
            {{"--all", path_},
             "velk-spool: unknown option: \"--all\"; usage: velk-spool [FILE] "
             "(see velk-spool --help)\n"},
            {{path_, "second"},
             "velk-spool: a second FILE: \"second\"; usage: velk-spool [FILE] "
             "(see velk-spool --help)\n"},
    };
    for (const auto& c : cases) {
        const test::Ran run = run_spool(c.args);
        EXPECT_EQ(run.exit_status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, c.err);
    }
    // After "--" a name that starts with a dash is a file.
    test::write_file(test::device_path("-x"), record("BOOT", "", "1"));
    const test::Ran dashed = run_spool({"--", test::device_path("-x")});
    EXPECT_EQ(dashed.exit_status, 0) << dashed.err;
    EXPECT_EQ(dashed.out, "{\"offset\":0,\"feature\":\"BOOT\",\"detail\":\"\",\"value\":1}\n");
}

TEST_F(VelkSpoolTest, HelpGoesToStandardOutputAndReadsNoFile) {
    const test::Ran help = run_spool({"--help"});
    EXPECT_EQ(help.exit_status, 0);
    EXPECT_EQ(help.err, "");
    // It starts with the usage line that a bad command line points to, and names the file read
    // without FILE (here the emulated device's spool, not the device's).
    EXPECT_EQ(help.out.substr(0, help.out.find('\n') + 1), "usage: velk-spool [FILE]\n");
    EXPECT_NE(help.out.find("(default: " + test::spool_path() + ")"), std::string::npos)
            << help.out;

    // The same, whatever FILE is given: a missing one would exit 2.
    const std::string missing = test::device_path("missing.log");
    const std::vector<std::string> same_help[] = {{"-h"}, {"--help", missing}, {missing, "-h"}};
    for (const std::vector<std::string>& args : same_help) {
        SCOPED_TRACE(args.front());
        const test::Ran run = run_spool(args);
        EXPECT_EQ(run.exit_status, 0);
        EXPECT_EQ(run.out, help.out);
        EXPECT_EQ(run.err, "");
    }
}

}  // namespace
