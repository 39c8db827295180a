// velk-spool, the reader of the pre-boot spool, run as a program on small spool files: its exact
// output, its messages about damaged records and its exit status.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "spool/spool_file.h"
#include "support/child.h"
#include "testing/device.h"
#include "testing/files.h"
#include "testing/program.h"

namespace {

const std::string kSep = "\x1f";
const std::string kBad = "\xef\xbf\xbd";  // U+FFFD, which stands for each byte that is not UTF-8

std::string record(const std::string& feature, const std::string& detail,
                   const std::string& value) {
    return feature + kSep + detail + kSep + value + "\n";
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
        return test::run_program("velk-spool", {path_});
    }

    // The standard error that |damaged| lines give for the file of run_on.
    std::string messages(const std::vector<std::string>& damaged) const {
        std::string err;
        for (const std::string& line : damaged) err += "velk-spool: " + path_ + ": " + line + "\n";
        return err;
    }

    const std::string path_ = test::device_path("case.log");
};

TEST_F(VelkSpoolTest, ShowsGoodRecordsAndReportsDamagedOnes) {
    const Case cases[] = {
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
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const test::Ran run = run_on(c.file);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, messages(c.damaged));
        EXPECT_EQ(run.exit_status, c.exit_status);
    }
}

// Appends a record with the library's writer in a child whose files may not grow past |limit|
// bytes, so that the write stops partway as on a full device. Returns the writer's result.
std::string append_cut_at(rlim_t limit) {
    return test::in_child([limit] {
        const rlimit bound = {limit, limit};
        if (setrlimit(RLIMIT_FSIZE, &bound) != 0) return std::string("setrlimit failed");
        // The write past the limit then fails with EFBIG instead of killing the writer.
        signal(SIGXFSZ, SIG_IGN);
        return std::to_string(save_velk_to_file("ABCD", "cut short", 1));
    });
}

TEST_F(VelkSpoolTest, RecordsCutByRealFailedWritesAreReported) {
    test::create_spool();
    ASSERT_EQ(save_velk_to_file("BOOT", "early", 42), 0);  // 14 bytes
    // 7 bytes of the record stay: "ABCD", the separator, "cu". The next record is glued on.
    ASSERT_EQ(append_cut_at(14 + 7), std::to_string(-EFBIG));
    ASSERT_EQ(save_velk_to_file("WIFI", "", 0), 0);     // 8 bytes
    ASSERT_EQ(save_velk_to_file("TEMP", "ok", -3), 0);  // 11 bytes
    // The last record of the file loses its newline.
    ASSERT_EQ(append_cut_at(14 + 7 + 8 + 11 + 10), std::to_string(-EFBIG));

    const test::Ran run = test::run_program("velk-spool", {});
    EXPECT_EQ(run.out, R"({"offset":0,"feature":"BOOT","detail":"early","value":42}
{"offset":29,"feature":"TEMP","detail":"ok","value":-3}
)");
    const std::string prefix = "velk-spool: " + test::spool_path() + ": offset ";
    EXPECT_EQ(run.err, prefix + "14: 3 separators, expected 2\n" + prefix +
                               "40: no newline at end of file (record cut short)\n");
    EXPECT_EQ(run.exit_status, 1);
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

TEST_F(VelkSpoolTest, AFileThatCannotBeReadIsSaidInOneLine) {
    const std::string missing = test::device_path("missing.log");
    const test::Ran absent = test::run_program("velk-spool", {missing});
    EXPECT_EQ(absent.exit_status, 2);
    EXPECT_EQ(absent.out, "");
    EXPECT_EQ(absent.err, "velk-spool: " + missing + ": No such file or directory\n");

    const std::string folder = test::device_path("data");
    const test::Ran directory = test::run_program("velk-spool", {folder});
    EXPECT_EQ(directory.exit_status, 2);
    EXPECT_EQ(directory.out, "");
    EXPECT_EQ(directory.err, "velk-spool: " + folder + ": Is a directory\n");
}

TEST_F(VelkSpoolTest, ByDefaultItReadsTheSpoolOfTheDevice) {
    test::write_file(test::spool_path(), record("BOOT", "early", "42"));
    const test::Ran run = test::run_program("velk-spool", {});
    EXPECT_EQ(run.out, "{\"offset\":0,\"feature\":\"BOOT\",\"detail\":\"early\",\"value\":42}\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exit_status, 0);

    unlink(test::spool_path().c_str());
    const test::Ran absent = test::run_program("velk-spool", {});
    EXPECT_EQ(absent.exit_status, 2);
    EXPECT_EQ(absent.err, "velk-spool: " + test::spool_path() + ": No such file or directory\n");
}

TEST_F(VelkSpoolTest, NeverWaitsForTheLockNorChangesTheFile) {
    const std::string content = record("BOOT", "early", "42");
    test::write_file(path_, content, 0444);
    const int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // A writer in the middle of an append holds this lock; a reader that took any lock would
    // wait here until the test's time-out.
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    struct stat before {};
    ASSERT_EQ(stat(path_.c_str(), &before), 0);
    const test::Ran run = test::run_program("velk-spool", {path_});
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.out, "{\"offset\":0,\"feature\":\"BOOT\",\"detail\":\"early\",\"value\":42}\n");
    struct stat after {};
    ASSERT_EQ(stat(path_.c_str(), &after), 0);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(test::read_file(path_), content);
    close(fd);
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
        const test::Ran run = test::run_program("velk-spool", c.args);
        EXPECT_EQ(run.exit_status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, c.err);
    }
    // After "--" a name that starts with a dash is a file.
    test::write_file(test::device_path("-x"), record("BOOT", "", "1"));
    const test::Ran dashed = test::run_program("velk-spool", {"--", test::device_path("-x")});
    EXPECT_EQ(dashed.exit_status, 0) << dashed.err;
    EXPECT_EQ(dashed.out, "{\"offset\":0,\"feature\":\"BOOT\",\"detail\":\"\",\"value\":1}\n");
}

TEST_F(VelkSpoolTest, HelpDescribesTheOutputAndTheExitStatus) {
    const test::Ran run = test::run_program("velk-spool", {"--help"});
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out.rfind("usage: velk-spool [FILE]\n", 0), 0U) << run.out;
    const std::string default_path = test::spool_path();
    for (const char* topic : {default_path.c_str(), "\"offset\":N", "detail_base64", "U+FFFD",
                              "offset N: WHAT IS WRONG", "Exit status: 0"}) {
        EXPECT_NE(run.out.find(topic), std::string::npos) << topic;
    }
}

}  // namespace
