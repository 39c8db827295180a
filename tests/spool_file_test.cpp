// Appending records to the pre-boot spool: bytes, errors, the lock and concurrent writers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "fixture/device.h"
#include "fixture/lock_holder.h"
#include "fixture/pipes.h"
#include "helpers/child.h"
#include "helpers/files.h"
#include "helpers/log_capture.h"
#include "helpers/spool_writes.h"
#include "spool/spool_file.h"

namespace {

using test::spool_path;

// Gives each test a reset device and a spool that exists and is empty. The tests depend on both:
// the writer does not create a missing spool, and most expectations compare the whole file, so any
// leftover byte would fail them.
class SpoolFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        test::reset_device();
        test::create_spool();
    }
};

// Spells out the expected bytes independently of the writer. It cuts nothing, so callers pass
// fields already at their final length, and the value comes as text so that LONG_MIN and LONG_MAX
// are compared with written-out digits.
std::string record(const std::string& feature, const std::string& detail,
                   const std::string& value) {
    return feature + '\x1f' + detail + '\x1f' + value + '\n';
}

TEST_F(SpoolFileTest, RecordsHoldTheFieldsUnchanged) {
    const std::string max_field(4095, 'd');
    // Some literals below are split because a hex escape takes every hex digit after it: "\x1f"
    // followed directly by b or 0 would be read as one longer escape. The case with a separator
    // and a newline inside the detail pins that neither is escaped or removed.
    const struct {
        std::string feature, detail;
        long value;
        std::string expected;
    } cases[] = {
            {"ABCD", "ok", -42, std::string("ABCD\x1fok\x1f-42\n")},
            {"ABCD", "", 0,
             std::string("ABCD\x1f\x1f"
                         "0\n")},
            {"ABCD", "x", LONG_MIN, record("ABCD", "x", "-9223372036854775808")},
            {"ABCD", "x", LONG_MAX, record("ABCD", "x", "9223372036854775807")},
            {"ABCD",
             "a\x1f"
             "b\nc",
             7,
             record("ABCD",
                    "a\x1f"
                    "b\nc",
                    "7")},
            {"AB", "short code", 1, record("AB", "short code", "1")},
            {"ABCDEFG", "long code", 1, record("ABCDEFG", "long code", "1")},
            {"ABCD", "\xc3\xa9t\xc3\xa9", 1, record("ABCD", "\xc3\xa9t\xc3\xa9", "1")},
            {"ABCD", max_field, 3, record("ABCD", max_field, "3")},
            // Beyond the bound a field is cut, never the record's framing.
            {"ABCD", max_field + "overflow", 4, record("ABCD", max_field, "4")},
            {max_field + "F", "d", 5, record(max_field, "d", "5")},
    };
    for (const auto& c : cases) {
        // The comparison covers the whole file, so the previous case's record has to go first.
        test::create_spool();
        test::LogCapture log;
        EXPECT_EQ(save_velk_to_file(c.feature.c_str(), c.detail.c_str(), c.value), 0);
        EXPECT_EQ(test::read_file(spool_path()), c.expected) << "detail " << c.detail.size();
        EXPECT_TRUE(log.records().empty()) << test::to_string(log.records());
    }
}

TEST_F(SpoolFileTest, RecordsAreAppendedInCallOrder) {
    // Content already in the file must survive, which tells appending from truncating or from
    // writing at offset zero.
    test::write_file(spool_path(), "earlier content\n", 0666);
    EXPECT_EQ(save_velk_to_file("ONE1", "first", 1), 0);
    EXPECT_EQ(save_velk_to_file("TWO2", "second", 2), 0);
    EXPECT_EQ(test::read_file(spool_path()),
              "earlier content\n" + record("ONE1", "first", "1") + record("TWO2", "second", "2"));
}

TEST_F(SpoolFileTest, MissingFileIsNotCreated) {
    unlink(spool_path().c_str());
    test::LogCapture log;
    EXPECT_EQ(save_velk_to_file("ABCD", "x", 1), -ENOENT);
    EXPECT_FALSE(test::file_exists(spool_path()));
    EXPECT_EQ(test::to_string(log.records()),
              "E/VELK-LIB: Failed to open " + spool_path() + ": No such file or directory\n");
}

TEST_F(SpoolFileTest, UnwritableFileIsRefused) {
    test::create_spool(0444);
    // Permission bits do not stop a privileged process, so the call is made as an ordinary uid.
    // The transcript is the result on its own line, then the log lines.
    const std::string transcript =
            test::logged_call_as(1203, [] { return save_velk_to_file("ABCD", "x", 1); });
    EXPECT_EQ(transcript, std::to_string(-EACCES) + "\nE/VELK-LIB: Failed to open " + spool_path() +
                                  ": Permission denied\n");
    EXPECT_EQ(test::read_file(spool_path()), "");
}

TEST_F(SpoolFileTest, FullDeviceFailsTheWrite) {
    unlink(spool_path().c_str());
    // Opening /dev/full succeeds and every write to it fails with ENOSPC, so the failure comes
    // from the write. Only the write's log line is expected: nothing about reserving space may be
    // logged for a device.
    ASSERT_EQ(symlink("/dev/full", spool_path().c_str()), 0);
    test::LogCapture log;
    EXPECT_EQ(save_velk_to_file("ABCD", "x", 1), -ENOSPC);
    EXPECT_EQ(test::to_string(log.records()),
              "E/VELK-LIB: Failed to write to file: No space left on device\n");
}

TEST_F(SpoolFileTest, PermissionErrorLooksLikeARefusal) {
    // An immutable file refuses writers with EPERM, the number of a refused caller.
    const int fd = open(spool_path().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    int flags = 0;
    // The comma expression sets the bit in the flags just read and then stores them, and it runs
    // only if reading them worked. Setting the flag needs privilege and file system support, hence
    // the skip.
    const bool immutable = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                           (flags |= FS_IMMUTABLE_FL, ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
    if (!immutable) {
        close(fd);
        GTEST_SKIP() << "no immutable files here: " << strerror(errno);
    }
    test::LogCapture log;
    const int result = save_velk_to_file("ABCD", "x", 1);
    // Cleared before any expectation is checked, because an immutable file can be neither written
    // nor unlinked and would break the setup of later tests.
    flags &= ~FS_IMMUTABLE_FL;
    ioctl(fd, FS_IOC_SETFLAGS, &flags);
    close(fd);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(test::to_string(log.records()),
              "E/VELK-LIB: Failed to open " + spool_path() + ": Operation not permitted\n");
}

TEST_F(SpoolFileTest, AFileSizeLimitRefusesTheRecordWholeAndTheNextOneIsWritten) {
    // Far longer than the log file, which the host's log writes under the same limit.
    const std::string earlier = record("BOOT", std::string(16000, 'e'), "1");
    const std::string limited = record("ABCD", "past the limit", "-27");
    const std::string next = record("NEXT", "whole", "2");
    const struct {
        const char* name;
        rlim_t limit;
        int result;  // of the limited sender
    } cases[] = {
            {"the record ends one byte beyond", earlier.size() + limited.size() - 1, -EFBIG},
            {"the record starts at the limit", earlier.size(), -EFBIG},
            {"the limit below the end of the file", 1024, -EFBIG},
            {"the record ends at the limit", earlier.size() + limited.size(), 0},
    };
    for (const bool ignored : {true, false}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) +
                         (ignored ? ", SIGXFSZ ignored" : ", SIGXFSZ default"));
            test::write_file(spool_path(), earlier, 0666);
            // At the default disposition a write past the limit would end the sender.
            const std::string outcome = test::in_child([&c, ignored] {
                const rlimit limit = {c.limit, c.limit};
                if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return std::string("setrlimit failed");
                signal(SIGXFSZ, ignored ? SIG_IGN : SIG_DFL);
                test::LogCapture log;
                const int result = save_velk_to_file("ABCD", "past the limit", -27);
                return std::to_string(result) + "\n" + test::to_string(log.records());
            });
            const bool refused = c.result != 0;
            EXPECT_EQ(outcome,
                      std::to_string(c.result) + "\n" +
                              (refused ? "E/VELK-LIB: Failed to write to file: File too large\n"
                                       : ""));
            EXPECT_EQ(save_velk_to_file("NEXT", "whole", 2), 0);
            EXPECT_TRUE(test::read_file(spool_path()) == earlier + (refused ? "" : limited) + next)
                    << test::read_file(spool_path()).size() << " bytes in the file";
        }
    }
}

// An empty handler is not the same as SIG_IGN: an ignored signal leaves a blocking call asleep,
// while a handled one makes it return EINTR.
void ignore_signal(int) {}

// Delivers SIGALRM every millisecond, without SA_RESTART, until destroyed.
class SignalRain {
  public:
    // The handler goes in before the timer starts, since an unhandled SIGALRM ends the process.
    // The signal repeats because a single one could land before the call under test blocks and so
    // interrupt nothing.
    SignalRain() {
        struct sigaction action {};
        action.sa_handler = ignore_signal;
        sigaction(SIGALRM, &action, &previous_);
        const itimerval every_ms{{0, 1000}, {0, 1000}};
        setitimer(ITIMER_REAL, &every_ms, nullptr);
    }
    // The reverse order of the constructor: the timer stops first, so that no alarm meets the
    // restored, possibly fatal, action.
    ~SignalRain() {
        const itimerval off{};
        setitimer(ITIMER_REAL, &off, nullptr);
        sigaction(SIGALRM, &previous_, nullptr);
    }

  private:
    struct sigaction previous_ {};
};

TEST_F(SpoolFileTest, SignalDuringTheLockWaitGivesEintrAndWritesNothing) {
    // A real second process holds the lock until the holder goes.
    int result = 0;
    test::LogCapture log;
    {
        // Declared before the rain, so the holder starts before the signals do and is released
        // after they stop. The lock stays taken during the call, so a writer that retried on EINTR
        // would hang here.
        const test::LockHolder holder(getuid(), spool_path());
        ASSERT_TRUE(holder.held());
        const SignalRain rain;
        result = save_velk_to_file("ABCD", "x", 1);
    }
    EXPECT_EQ(result, -EINTR);
    EXPECT_EQ(test::to_string(log.records()),
              "E/VELK-LIB: Failed to acquire exclusive lock: Interrupted system call\n");
    EXPECT_EQ(test::read_file(spool_path()), "");
}

TEST_F(SpoolFileTest, InterruptedAndShortWritesStillDeliverTheWholeRecord) {
    // The spool is a pipe here, so that the writer really blocks, is interrupted while blocked
    // (a short write, then writes that fail with EINTR) and must resume where it stopped.
    unlink(spool_path().c_str());
    ASSERT_EQ(mkfifo(spool_path().c_str(), 0666), 0);
    const std::string feature(4095, 'F'), detail(4095, 'D');
    // 4095 + 1 + 4095 + 1 + 2 + 1 = 8195 bytes, about twice the 4096 asked for as the pipe's size
    // below.
    const std::string expected = record(feature, detail, "99");
    int received[2], ready[2];
    ASSERT_TRUE(test::open_pipe_pair(received, ready));
    const pid_t reader = fork();
    ASSERT_GE(reader, 0);
    if (reader == 0) {
        // Opened without blocking, so that the writer's open finds a reader and never waits.
        const int fd = open(spool_path().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        // Clearing O_NONBLOCK makes the later reads wait for data instead of failing with EAGAIN.
        if (fd < 0 || fcntl(fd, F_SETFL, 0) != 0) _exit(1);
        const int capacity = fcntl(fd, F_SETPIPE_SZ, 4096);
        if (capacity <= 0 || write(ready[1], "r", 1) != 1) _exit(1);
        // Let the writer fill the pipe and block, then let signals hit it for a while.
        for (int queued = 0; queued < capacity;) {
            if (ioctl(fd, FIONREAD, &queued) != 0) _exit(1);
            usleep(1000);
        }
        usleep(50 * 1000);
        std::string content;
        char chunk[1024];
        // Only 0 ends the loop, which means the writer has closed the spool; a failed read is
        // simply tried again.
        for (ssize_t n; (n = read(fd, chunk, sizeof(chunk))) != 0;) {
            if (n > 0) content.append(chunk, static_cast<size_t>(n));
        }
        _exit(write(received[1], content.data(), content.size()) ==
                              static_cast<ssize_t>(content.size())
                      ? 0
                      : 1);
    }
    // With its own write end still open, the parent would never see the end of the content it
    // reads back below.
    close(received[1]);
    close(ready[1]);
    char byte = 0;
    // Waits until the reader has opened and shrunk the pipe; a writer starting earlier could fit
    // the whole record into a larger pipe and never block.
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    int result = 0;
    {
        // The rain covers the save alone, as the read and waitpid that follow do not retry on
        // EINTR.
        const SignalRain rain;
        result = save_velk_to_file(feature.c_str(), detail.c_str(), 99);
    }
    std::string content;
    char chunk[4096];
    for (ssize_t n; (n = read(received[0], chunk, sizeof(chunk))) > 0;) {
        content.append(chunk, static_cast<size_t>(n));
    }
    close(received[0]);
    int status = 0;
    waitpid(reader, &status, 0);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(content.size(), expected.size());
    EXPECT_TRUE(content == expected);
}

// Whether process |pid| waits for a file lock now, as the kernel lists the waiters.
bool waits_for_a_lock(pid_t pid) {
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);) {
        int waiter = 0;
        // A waiter's line looks like "1: -> FLOCK ADVISORY WRITE 1234 ...". A holder's line has no
        // arrow and fails to match. Starred conversions are not counted, so 1 means that the pid
        // was read.
        if (sscanf(line.c_str(), "%*d: -> FLOCK %*s %*s %d", &waiter) == 1 && waiter == pid) {
            return true;
        }
    }
    return false;
}

// WNOWAIT leaves the child to be collected by the later waitpid. With WNOHANG a running child also
// gives 0, but si_pid then stays 0, hence the comparison.
bool has_ended(pid_t pid) {
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid;
}

TEST_F(SpoolFileTest, ASecondWriterWaitsWhileARecordIsHalfWritten) {
    const std::string detail(4000, 'h');
    int reached[2], release[2];
    ASSERT_TRUE(test::open_pipe_pair(reached, release));
    // The first writer's record is cut after 2000 bytes, and the writer held there.
    const pid_t first = fork();
    ASSERT_GE(first, 0);
    if (first == 0) {
        close(reached[0]);
        close(release[1]);
        test::hold_next_spool_write(2000, reached[1], release[0]);
        _exit(save_velk_to_file("ONE1", detail.c_str(), 1) == 0 ? 0 : 1);
    }
    // With this copy closed, a first writer that exits early ends the read below with 0 instead of
    // blocking it for ever.
    close(reached[1]);
    close(release[0]);
    char byte = 0;
    ASSERT_EQ(read(reached[0], &byte, 1), 1) << "the first writer never wrote";
    close(reached[0]);
    // The full record is 4008 bytes, so space reserved for the rest must not show in the file's
    // size.
    ASSERT_EQ(test::read_file(spool_path()).size(), 2000U);

    const pid_t second = fork();
    ASSERT_GE(second, 0);
    if (second == 0) _exit(save_velk_to_file("TWO2", "whole", 2) == 0 ? 0 : 1);
    // The first goes on once the second waits for the lock, or has written without it.
    for (int tries = 0; tries < 20000 && !waits_for_a_lock(second) && !has_ended(second); ++tries) {
        usleep(1000);
    }
    // A byte, not the end of the pipe: the second writer has the pipe's other end too.
    EXPECT_EQ(write(release[1], "g", 1), 1);
    close(release[1]);
    for (const pid_t writer : {first, second}) {
        int status = 0;
        waitpid(writer, &status, 0);
        EXPECT_EQ(status, 0);
    }
    EXPECT_TRUE(test::read_file(spool_path()) ==
                record("ONE1", detail, "1") + record("TWO2", "whole", "2"))
            << "the second record is not after the whole first one";
}

TEST_F(SpoolFileTest, ConcurrentProcessesNeverInterleaveRecords) {
    constexpr int kWriters = 8;
    constexpr int kRecordsEach = 2000;
    std::vector<pid_t> writers;
    for (int w = 0; w < kWriters; ++w) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // A record in several writes: only the lock keeps the others out between them.
            test::cut_spool_writes(512);
            const std::string feature = "WR0" + std::to_string(w);
            for (int n = 0; n < kRecordsEach; ++n) {
                // Lengths vary from none to the longest detail, mostly past one page.
                const std::string detail(static_cast<size_t>((n * 37 + w * 11) % 4096),
                                         static_cast<char>('a' + w));
                if (save_velk_to_file(feature.c_str(), detail.c_str(), n) != 0) _exit(1);
            }
            _exit(0);
        }
        writers.push_back(pid);
    }
    for (const pid_t pid : writers) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_EQ(status, 0);
    }

    const std::string content = test::read_file(spool_path());
    // The number of the record due next from each writer.
    std::vector<int> next(kWriters, 0);
    int records = 0;
    for (size_t start = 0; start < content.size();) {
        const size_t end = content.find('\n', start);
        ASSERT_NE(end, std::string::npos) << "unterminated record at " << start;
        const std::string line = content.substr(start, end - start);
        start = end + 1;
        const size_t first = line.find('\x1f');
        const size_t second = line.find('\x1f', first + 1);
        // Features are "WR0" and one digit, so the first separator sits at index 4. Ten or more
        // writers would break this and the digit parsing below.
        ASSERT_TRUE(first == 4 && second != std::string::npos) << "torn record " << records;
        const int w = line[3] - '0';
        ASSERT_TRUE(line.compare(0, 3, "WR0") == 0 && w >= 0 && w < kWriters);
        // Counting per writer checks order too: a lost, repeated or swapped record no longer
        // matches its number. Writer 1's record 3, for example, has (111 + 11) % 4096 = 122
        // letters b and the value 3.
        const int n = next[w]++;
        const std::string detail(static_cast<size_t>((n * 37 + w * 11) % 4096),
                                 static_cast<char>('a' + w));
        ASSERT_TRUE(line == line.substr(0, 4) + '\x1f' + detail + '\x1f' + std::to_string(n))
                << "record " << records << " of writer " << w << " is not its record " << n;
        ++records;
    }
    // Records missing from a writer's end pass the checks above; only the total of 8 * 2000 =
    // 16000 shows them.
    EXPECT_EQ(records, kWriters * kRecordsEach);
}

}  // namespace
