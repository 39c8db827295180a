// Many processes, some of them with several threads, spooling at once through libvelk.so as
// the whitelisted user, every write to the spool cut short: every record whole, none
// interleaved, each writer's in its own order.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "fixture/device.h"
#include "helpers/child.h"
#include "helpers/files.h"
#include "helpers/spool_writes.h"
#include "helpers/user_id.h"
#include "velk.h"

namespace {

constexpr int kProcesses = 16;
constexpr int kRecordsPerProcess = 5000;
constexpr size_t kMaxField = 4095;

int threads_of(int process) {
    return process % 4 == 0 ? 4 : 1;  // a quarter of the writers spread over four threads
}

// The records of one writer (a process, or one thread of it), regenerated from its seed.
class RecordStream {
  public:
    RecordStream(int process, int thread)
        : state_(0x9E3779B97F4A7C15ULL * static_cast<uint64_t>(process * 8 + thread + 1)) {
        feature_ = {'P', "0123456789abcdef"[process], 'T', static_cast<char>('0' + thread)};
    }

    const std::string& feature() const { return feature_; }

    // The sequence number heads the detail; the rest is filler of a random length, now and
    // then longer than a field may be.
    void next(std::string* detail, long* value) {
        const uint64_t shape = draw();
        size_t filler = shape % 200;
        if (shape % 16 == 0) filler = 3900 + (shape >> 8) % 1200;
        *detail = "seq=" + std::to_string(sequence_++) + ";";
        for (size_t i = 0; i < filler; ++i) {
            // Printable bytes only: no separator and no newline inside a field.
            *detail += static_cast<char>(' ' + draw() % 95);
        }
        *value = static_cast<long>(draw());
    }

    // The record that the spool holds for the next message of this writer.
    std::string next_record() {
        std::string detail;
        long value = 0;
        next(&detail, &value);
        return feature_ + '\x1f' + detail.substr(0, kMaxField) + '\x1f' + std::to_string(value) +
               '\n';
    }

  private:
    uint64_t draw() {  // xorshift64*
        state_ ^= state_ >> 12;
        state_ ^= state_ << 25;
        state_ ^= state_ >> 27;
        return state_ * 0x2545F4914F6CDD1DULL;
    }

    uint64_t state_;
    std::string feature_;
    int sequence_ = 0;
};

// In a child: waits for the start, then spools this process's share; exits 0 when every send
// returned 0.
[[noreturn]] void write_share(int process, int start_fd) {
    if (!test::become_uid(1203).empty()) _exit(2);
    // A record in several writes: only the lock keeps the other writers out between them.
    test::cut_spool_writes(64);
    char go = 0;
    while (read(start_fd, &go, 1) < 0 && errno == EINTR) {
    }
    const int threads = threads_of(process);
    std::atomic<int> failures{0};
    auto write_stream = [&](int thread) {
        RecordStream stream(process, thread);
        std::string detail;
        long value = 0;
        for (int n = 0; n < kRecordsPerProcess / threads; ++n) {
            stream.next(&detail, &value);
            if (velk_send_message(stream.feature().c_str(), detail.c_str(), value) != 0) {
                ++failures;
            }
        }
    };
    std::vector<std::thread> workers;
    for (int t = 1; t < threads; ++t) workers.emplace_back(write_stream, t);
    write_stream(0);
    for (std::thread& worker : workers) worker.join();
    _exit(failures == 0 ? 0 : 1);
}

TEST(SpoolLoadTest, EveryRecordWholeAndInItsWritersOrder) {
    test::reset_device();
    test::create_spool();
    int start[2];
    ASSERT_EQ(pipe2(start, O_CLOEXEC), 0);
    std::vector<pid_t> writers;
    for (int p = 0; p < kProcesses; ++p) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(start[1]);
            write_share(p, start[0]);
        }
        writers.push_back(pid);
    }
    close(start[0]);
    close(start[1]);  // all of them go at once
    for (const pid_t pid : writers) {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        EXPECT_EQ(status, 0) << "a writer got a failure";
    }

    const std::string content = test::read_file(test::spool_path());
    std::vector<std::vector<RecordStream>> streams(kProcesses);
    std::vector<std::vector<int>> seen(kProcesses);
    for (int p = 0; p < kProcesses; ++p) {
        for (int t = 0; t < threads_of(p); ++t) streams[p].emplace_back(p, t);
        seen[p].assign(static_cast<size_t>(threads_of(p)), 0);
    }
    size_t records = 0;
    size_t switches = 0;  // consecutive records of different processes
    int previous = -1;
    for (size_t start_at = 0; start_at < content.size(); ++records) {
        const size_t end = content.find('\n', start_at);
        ASSERT_NE(end, std::string::npos) << "unterminated record at byte " << start_at;
        const std::string line = content.substr(start_at, end + 1 - start_at);
        start_at = end + 1;
        const int p = line.size() > 4 && line[0] == 'P' && line[2] == 'T'
                              ? static_cast<int>(std::string("0123456789abcdef").find(line[1]))
                              : -1;
        const int t = p >= 0 ? line[3] - '0' : -1;
        ASSERT_TRUE(p >= 0 && p < kProcesses && t >= 0 && t < threads_of(p))
                << "record " << records << " has no writer: " << line.substr(0, 40);
        ASSERT_LT(seen[p][t], kRecordsPerProcess / threads_of(p)) << "too many from P" << p;
        ++seen[p][t];
        switches += previous >= 0 && previous != p;
        previous = p;
        // Whole, not interleaved, and the writer's next one: anything else differs here.
        ASSERT_TRUE(line == streams[p][t].next_record())
                << "record " << records << " is not record " << seen[p][t] - 1 << " of P" << p
                << "T" << t << ": " << line.substr(0, 40);
    }
    EXPECT_EQ(records, static_cast<size_t>(kProcesses * kRecordsPerProcess));
    // Processes one after the other would switch kProcesses - 1 times, whatever their threads
    // did: more shows that they wrote at once, which is what the checks above need.
    EXPECT_GT(switches, 20U) << "the writers did not run at once";
}

}  // namespace
