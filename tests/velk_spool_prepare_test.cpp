// velk-spool-prepare, run as a program: it creates a missing spool with the mode asked for,
// leaves an existing one byte for byte as it was, and refuses whatever is not a regular file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fixture/device.h"
#include "fixture/program.h"
#include "helpers/files.h"
#include "helpers/full_output.h"
#include "spool/spool_file.h"

namespace {

// Each test runs velk-spool-prepare as a child process and checks its exit status, both output
// streams and what it left on disk. The fixture supplies a fresh temporary folder and a strict
// umask; tests build their file names with path() and inspect the results through status_of(),
// which uses lstat so that a symbolic link is seen as itself and not as its target. One test
// passes no file name and works on the emulated device's own spool, which is why the device is
// reset before each test.
struct stat status_of(const std::string& path) {
    struct stat status = {};
    // A failed lstat fails the test but still returns, with all fields zero, so the caller's
    // checks on type or mode then fail too.
    EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
    return status;
}

// A folder of the test's own, removed with what it holds.
class PrepareTest : public ::testing::Test {
  protected:
    void SetUp() override {
        test::reset_device();
        ASSERT_NE(mkdtemp(folder_), nullptr);
        // The mode asked for must win over whatever umask init or a shell gives the program.
        old_umask_ = umask(077);
    }
    void TearDown() override {
        // The umask belongs to the whole process and is inherited by children, so it is put back
        // before the next test runs.
        umask(old_umask_);
        const std::string command = std::string("rm -rf '") + folder_ + "'";
        ASSERT_EQ(system(command.c_str()), 0);
    }

    std::string path(const char* name) const { return std::string(folder_) + "/" + name; }

    // mkdtemp overwrites the six X's in place, so this must be a writable array; the template
    // takes 31 bytes with its terminator.
    char folder_[32] = "/tmp/velk-spool-prepare.XXXXXX";
    mode_t old_umask_ = 0;
};

TEST_F(PrepareTest, CreatesAMissingSpoolEmptyWithTheModeAskedFor) {
    // Under the fixture's umask of 077, a plain open with 0640 would give 0600, and one with 0260
    // would give 0200, so these cases pass only if the umask is overcome. "260" shows that octal
    // needs no leading zero.
    const struct {
        std::vector<std::string> mode_args;
        mode_t mode;
    } cases[] = {{{}, 0600}, {{"--mode", "0640"}, 0640}, {{"--mode", "260"}, 0260}};
    for (const auto& c : cases) {
        // The mode is printed in decimal (0600 gives "spool384"), which is enough to give each
        // case a name that does not exist yet.
        const std::string spool = path(("spool" + std::to_string(c.mode)).c_str());
        std::vector<std::string> args = c.mode_args;
        args.push_back(spool);
        const test::Ran ran = test::run_program("velk-spool-prepare", args);
        EXPECT_EQ(ran.exit_status, 0) << ran.err;
        EXPECT_EQ(ran.out + ran.err, "");
        const struct stat status = status_of(spool);
        EXPECT_TRUE(S_ISREG(status.st_mode));
        // The mask 07777 also takes in the set-ID and sticky bits, so a stray one fails the test.
        EXPECT_EQ(status.st_mode & 07777, c.mode) << std::oct << (status.st_mode & 07777);
        EXPECT_EQ(status.st_size, 0);
    }
}

TEST_F(PrepareTest, LeavesAnExistingSpoolAsItIs) {
    const std::string spool = path("preboot.log");
    // Records of a boot that never completed, the last one cut by a failed write.
    const std::string records =
            "ABCD\x1f"
            "ok\x1f"
            "-42\nWIFI\x1f\x1f"
            "0\nTEMP\x1f"
            "cut";
    // 0620 is neither the default 0600 nor the 0666 asked for below, so a chmod in either
    // direction would show.
    test::write_file(spool, records, 0620);
    const struct stat before = status_of(spool);
    for (int run = 0; run < 2; ++run) {
        const test::Ran ran = test::run_program("velk-spool-prepare", {"--mode", "0666", spool});
        EXPECT_EQ(ran.exit_status, 0) << ran.err;
        EXPECT_EQ(ran.out + ran.err, "");
    }
    const struct stat after = status_of(spool);
    EXPECT_EQ(test::read_file(spool), records);
    EXPECT_EQ(after.st_mode, before.st_mode);
    // The same inode means that the file was not replaced by a copy; the unchanged modification
    // time means that not even identical bytes were written again.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

// As at two boots in a row: what the library appended in between survives the second run.
TEST_F(PrepareTest, RecordsAppendedBetweenTwoRunsSurvive) {
    const test::Ran first = test::run_program("velk-spool-prepare", {});
    ASSERT_EQ(first.exit_status, 0) << first.err;
    ASSERT_EQ(save_velk_to_file("BOOT", "first boot", 1), 0);
    const test::Ran second = test::run_program("velk-spool-prepare", {});
    ASSERT_EQ(second.exit_status, 0) << second.err;
    ASSERT_EQ(save_velk_to_file("BOOT", "second boot", 2), 0);
    // The literals are split because a hex escape takes in every hex digit after it: "\x1f"
    // directly followed by "first" would swallow the f.
    EXPECT_EQ(test::read_file(test::spool_path()),
              "BOOT\x1f"
              "first boot\x1f"
              "1\nBOOT\x1fsecond boot\x1f"
              "2\n");
}

TEST_F(PrepareTest, RefusesWhatIsNotARegularFileAndLeavesItAlone) {
    const std::string target = path("target");
    test::write_file(target, "not the spool", 0600);
    ASSERT_EQ(symlink(target.c_str(), path("link").c_str()), 0);
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
    ASSERT_EQ(mkdir(path("folder").c_str(), 0700), 0);
    // This raises the link count of the target to 2, while it remains a regular file.
    ASSERT_EQ(link(target.c_str(), path("second-name").c_str()), 0);

    const struct {
        std::string path;
        const char* why;
    } cases[] = {
            {path("link"), "is a symbolic link, not a regular file"},
            {path("fifo"), "is a FIFO, not a regular file"},  // no reader: never waited on
            {path("folder"), "is a folder, not a regular file"},
            {"/dev/null", "is a device, not a regular file"},
            {path("second-name"), "has other hard links"},
    };
    for (const auto& c : cases) {
        const test::Ran ran = test::run_program("velk-spool-prepare", {"--mode", "0666", c.path});
        EXPECT_EQ(ran.exit_status, 1) << c.path;
        EXPECT_EQ(ran.err, "velk-spool-prepare: " + c.path + ": " + c.why + "; left as it is\n");
        EXPECT_EQ(ran.out, "");
    }
    // The link and the second name both lead to this file, so a write or a chmod to 0666 through
    // either would show here.
    EXPECT_EQ(test::read_file(target), "not the spool");
    EXPECT_EQ(status_of(target).st_mode & 07777, 0600U);
    EXPECT_TRUE(S_ISLNK(status_of(path("link")).st_mode));
    EXPECT_TRUE(S_ISFIFO(status_of(path("fifo")).st_mode));
}

TEST_F(PrepareTest, AFifoWithAReaderIsRefusedToo) {
    const std::string fifo = path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // O_NONBLOCK lets this open return without a writer. With a reader present, a non-blocking
    // open for writing succeeds instead of failing with ENXIO, so the refusal has to come from the
    // file's type.
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    const test::Ran ran = test::run_program("velk-spool-prepare", {fifo});
    close(reader);
    EXPECT_EQ(ran.exit_status, 1);
    EXPECT_EQ(ran.err,
              "velk-spool-prepare: " + fifo + ": is a FIFO, not a regular file; left as it is\n");
}

TEST_F(PrepareTest, AMissingFolderIsAFailureAndNothingIsCreated) {
    const std::string spool = path("missing/preboot.log");
    const test::Ran ran = test::run_program("velk-spool-prepare", {spool});
    EXPECT_EQ(ran.exit_status, 1);
    EXPECT_EQ(ran.err, "velk-spool-prepare: " + spool + ": No such file or directory\n");
    // The parent folder must not be created on the way either.
    EXPECT_FALSE(test::file_exists(path("missing")));
}

TEST_F(PrepareTest, HelpGoesToStandardOutputAndCreatesNothing) {
    const std::string spool = path("preboot.log");
    const std::vector<std::string> cases[] = {{"--help"}, {"-h"}, {spool, "--help"}};
    for (const auto& args : cases) {
        SCOPED_TRACE(args.back());
        const test::Ran ran = test::run_program("velk-spool-prepare", args);
        EXPECT_EQ(ran.exit_status, 0);
        // rfind from position 0 can match only at the start, so this checks the first line and
        // leaves the rest of the help free.
        EXPECT_EQ(ran.out.rfind("usage: velk-spool-prepare [--mode MODE] [FILE]\n", 0), 0U)
                << ran.out;
        EXPECT_EQ(ran.err, "");
    }
    EXPECT_FALSE(test::file_exists(spool));

    // Help that cannot be written is a failure, and the FILE given along with it is still not
    // created.
    const test::Ran full = test::run_with_full_output("velk-spool-prepare", {"--help", spool});
    EXPECT_EQ(full.exit_status, 1);
    EXPECT_EQ(full.err, "velk-spool-prepare: standard output: No space left on device\n");
    EXPECT_FALSE(test::file_exists(spool));
}

TEST_F(PrepareTest, ABadCommandLineChangesNothing) {
    const std::string spool = path("preboot.log");
    // In order: a mode without its value, a digit that is not octal, a mode above 0777, a negative
    // one, an empty one, an unknown option and a second FILE.
    const std::vector<std::string> cases[] = {{"--mode"},
                                              {"--mode", "8", spool},
                                              {"--mode", "01000", spool},
                                              {"--mode", "-1", spool},
                                              {"--mode", "", spool},
                                              {"--force", spool},
                                              {spool, spool}};
    for (const auto& args : cases) {
        const test::Ran ran = test::run_program("velk-spool-prepare", args);
        // Status 2 marks a wrong command line, apart from the 1 given when the file or the output
        // is the problem.
        EXPECT_EQ(ran.exit_status, 2) << args[0];
        // One line that says what is wrong, and nothing on standard output.
        EXPECT_EQ(std::count(ran.err.begin(), ran.err.end(), '\n'), 1) << ran.err;
        EXPECT_EQ(ran.out, "");
    }
    EXPECT_FALSE(test::file_exists(spool));
}

}  // namespace
