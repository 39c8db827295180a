// Every C library call of the spool route failing in turn, once and from then on, at every
// position it can take: the result, the log lines, the bytes of the file and what is left
// behind. The calls are failed by tests/helpers/fault_plan, which this program wraps them with.
#include <gtest/gtest.h>
#include <sys/file.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "fixture/device.h"
#include "helpers/child.h"
#include "helpers/fault_plan.h"
#include "helpers/files.h"
#include "helpers/log_capture.h"
#include "helpers/process_state.h"
#include "spool/spool_file.h"
#include "velk.h"

namespace {

using test::Call;
using test::Effect;
using test::Fault;
using test::kAlways;

constexpr char kFeature[] = "FLTS";
constexpr long kValue = -1234567;
// Every write of a run takes at most this much, so that the write loop has several positions.
constexpr size_t kChunk = 1000;

// Longer than a field may be: the writer cuts it to 4095 bytes.
const std::string& detail() {
    static const std::string text = [] {
        std::string made;
        for (size_t i = 0; i < 4200; ++i) made += static_cast<char>('a' + i % 26);
        return made;
    }();
    return text;
}

std::string record() {
    return std::string(kFeature) + '\x1f' + detail().substr(0, 4095) + '\x1f' +
           std::to_string(kValue) + '\n';
}

// What the spool holds after a run.
enum class Left { kNothing, kWritten, kWhole };

struct Outcome {
    int result;
    std::vector<std::string> lines;  // level-3 texts, in order
    Left file;
};

const Outcome kDelivered = {0, {}, Left::kWhole};

struct Row {
    const char* what;
    Fault moving;           // placed at every position in turn; its |first| is set by the loop
    std::vector<int> runs;  // the |times| of each pass: once, from then on, ...
    Outcome fired;          // while the moving fault is met
    Outcome untouched = kDelivered;  // once the call completes before the moving fault's place
    std::vector<Fault> also = {};    // fixed faults of every run of the row
};

const std::vector<int> kOnceAndAlways = {1, kAlways};

std::string open_line(int error) {
    return "Failed to open " + test::spool_path() + ": " + strerror(error);
}

std::string text(const char* prefix, int error) {
    return std::string(prefix) + strerror(error);
}

Fault fail(Call call, int error) {
    return {call, Effect::kFail, error};
}

std::vector<Row> rows() {
    std::vector<Row> table = {
            {"open ENOENT",
             fail(Call::kOpen, ENOENT),
             kOnceAndAlways,
             {-ENOENT, {open_line(ENOENT)}, Left::kNothing}},
            {"open EACCES",
             fail(Call::kOpen, EACCES),
             kOnceAndAlways,
             {-EACCES, {open_line(EACCES)}, Left::kNothing}},
            {"open EMFILE",
             fail(Call::kOpen, EMFILE),
             kOnceAndAlways,
             {-EMFILE, {open_line(EMFILE)}, Left::kNothing}},
            {"open EINTR is not retried",
             fail(Call::kOpen, EINTR),
             kOnceAndAlways,
             {-EINTR, {open_line(EINTR)}, Left::kNothing}},
            {"open EPERM reads as a refusal",
             fail(Call::kOpen, EPERM),
             kOnceAndAlways,
             {-1, {open_line(EPERM)}, Left::kNothing}},
            {"malloc ENOMEM",
             fail(Call::kMalloc, ENOMEM),
             kOnceAndAlways,
             {-ENOMEM, {text("Failed to allocate memory: ", ENOMEM)}, Left::kNothing}},
            {"lock EINTR",
             fail(Call::kFlockLock, EINTR),
             kOnceAndAlways,
             {-EINTR, {text("Failed to acquire exclusive lock: ", EINTR)}, Left::kNothing}},
            {"lock ENOLCK",
             fail(Call::kFlockLock, ENOLCK),
             kOnceAndAlways,
             {-ENOLCK, {text("Failed to acquire exclusive lock: ", ENOLCK)}, Left::kNothing}},
            {"lock EPERM",
             fail(Call::kFlockLock, EPERM),
             kOnceAndAlways,
             {-1, {text("Failed to acquire exclusive lock: ", EPERM)}, Left::kNothing}},
            // A full file system refuses the record before a byte of it is written.
            {"reserve ENOSPC",
             fail(Call::kFallocate, ENOSPC),
             kOnceAndAlways,
             {-ENOSPC, {text("Failed to reserve space in file: ", ENOSPC)}, Left::kNothing}},
            {"reserve EDQUOT",
             fail(Call::kFallocate, EDQUOT),
             kOnceAndAlways,
             {-EDQUOT, {text("Failed to reserve space in file: ", EDQUOT)}, Left::kNothing}},
            {"reserve EINTR is retried", fail(Call::kFallocate, EINTR), {1, 3, 1000}, kDelivered},
            // The retry asks again: a full file system still refuses the record whole.
            {"reserve EINTR, then ENOSPC from then on",
             fail(Call::kFallocate, EINTR),
             {1, 3},
             {-ENOSPC, {text("Failed to reserve space in file: ", ENOSPC)}, Left::kNothing},
             {-ENOSPC, {text("Failed to reserve space in file: ", ENOSPC)}, Left::kNothing},
             {{Call::kFallocate, Effect::kFail, ENOSPC, 0, 1, kAlways}}},
            // A record that would pass the file-size limit is refused before a byte of it is
            // written; one that ends at the limit is written. A limit not known is none.
            {"file-size limit one byte short of the record",
             {Call::kGetrlimit, Effect::kLimit, 0, record().size() - 1},
             kOnceAndAlways,
             {-EFBIG, {text("Failed to write to file: ", EFBIG)}, Left::kNothing}},
            {"file-size limit at the record's end",
             {Call::kGetrlimit, Effect::kLimit, 0, record().size()},
             kOnceAndAlways,
             kDelivered},
            {"file-size limit EINVAL", fail(Call::kGetrlimit, EINVAL), kOnceAndAlways, kDelivered},
            // A file system that cannot reserve, or an end not known: written as without it.
            {"reserve EOPNOTSUPP", fail(Call::kFallocate, EOPNOTSUPP), kOnceAndAlways, kDelivered},
            {"reserve ENOSYS", fail(Call::kFallocate, ENOSYS), kOnceAndAlways, kDelivered},
            {"end of file EINVAL", fail(Call::kLseek, EINVAL), kOnceAndAlways, kDelivered},
            // Retried at once and without limit, so even a long run of them delivers.
            {"write EINTR", fail(Call::kWrite, EINTR), {1, 3, 1000}, kDelivered},
            {"short write of one byte",
             {Call::kWrite, Effect::kShort, 0, 1},
             kOnceAndAlways,
             kDelivered},
            {"write ENOSPC",
             fail(Call::kWrite, ENOSPC),
             kOnceAndAlways,
             {-ENOSPC, {text("Failed to write to file: ", ENOSPC)}, Left::kWritten}},
            {"write EIO",
             fail(Call::kWrite, EIO),
             kOnceAndAlways,
             {-EIO, {text("Failed to write to file: ", EIO)}, Left::kWritten}},
            {"write EDQUOT",
             fail(Call::kWrite, EDQUOT),
             kOnceAndAlways,
             {-EDQUOT, {text("Failed to write to file: ", EDQUOT)}, Left::kWritten}},
            {"write EPERM",
             fail(Call::kWrite, EPERM),
             kOnceAndAlways,
             {-1, {text("Failed to write to file: ", EPERM)}, Left::kWritten}},
            // A file that takes nothing ends the loop rather than holding the lock for ever.
            {"write takes no byte",
             {Call::kWrite, Effect::kNothing},
             kOnceAndAlways,
             {-EIO, {text("Failed to write to file: ", EIO)}, Left::kWritten}},
            {"unlock ENOLCK",
             fail(Call::kFlockUnlock, ENOLCK),
             kOnceAndAlways,
             {-ENOLCK, {text("Failed to release acquired lock: ", ENOLCK)}, Left::kWhole}},
            {"unlock EINTR",
             fail(Call::kFlockUnlock, EINTR),
             kOnceAndAlways,
             {-EINTR, {text("Failed to release acquired lock: ", EINTR)}, Left::kWhole}},
            {"unlock EPERM",
             fail(Call::kFlockUnlock, EPERM),
             kOnceAndAlways,
             {-1, {text("Failed to release acquired lock: ", EPERM)}, Left::kWhole}},
            // The unlock's errno replaces the write's; both failures are told.
            {"write ENOSPC, then unlock ENOLCK",
             fail(Call::kWrite, ENOSPC),
             kOnceAndAlways,
             {-ENOLCK,
              {text("Failed to write to file: ", ENOSPC),
               text("Failed to release acquired lock: ", ENOLCK)},
              Left::kWritten},
             {-ENOLCK, {text("Failed to release acquired lock: ", ENOLCK)}, Left::kWhole},
             {fail(Call::kFlockUnlock, ENOLCK)}},
            {"reserve ENOSPC, then unlock ENOLCK",
             fail(Call::kFallocate, ENOSPC),
             kOnceAndAlways,
             {-ENOLCK,
              {text("Failed to reserve space in file: ", ENOSPC),
               text("Failed to release acquired lock: ", ENOLCK)},
              Left::kNothing},
             {-ENOLCK, {text("Failed to release acquired lock: ", ENOLCK)}, Left::kWhole},
             {fail(Call::kFlockUnlock, ENOLCK)}},
            // Its result is not examined: the record is in the file and the descriptor gone.
            {"close EIO", fail(Call::kClose, EIO), kOnceAndAlways, kDelivered},
            {"close EINTR", fail(Call::kClose, EINTR), kOnceAndAlways, kDelivered},
    };
    return table;
}

// One call of a route under |faults|, told as text: the result, the log lines, and what the
// call left behind or did out of order.
std::string observe(const std::function<int()>& call, const std::vector<Fault>& faults) {
    const std::set<int> before = test::open_descriptors();
    test::LogCapture log;
    test::arm(faults);
    const int result = call();
    test::disarm();
    const test::CallCounts c = test::counts();
    std::set<int> left;
    for (const int fd : test::open_descriptors()) {
        if (before.count(fd) == 0) left.insert(fd);
    }
    const int locks = made(c, Call::kFlockLock) - faulted(c, Call::kFlockLock);
    return "result " + std::to_string(result) + "\n" + test::to_string(log.records()) +
           "descriptors left: " + test::to_string(left) + "\n" +
           "heap blocks left: " + std::to_string(c.blocks_left) + "\n" +
           "closes of opened descriptors: " + std::to_string(c.closed) + " of " +
           std::to_string(c.opened) + "\n" +
           "unlocks: " + std::to_string(made(c, Call::kFlockUnlock)) + " of " +
           std::to_string(locks) + " locks\n" +
           "writes without the lock: " + std::to_string(locks == 0 ? made(c, Call::kWrite) : 0) +
           "\n" + "reservations without the lock: " +
           std::to_string(locks == 0 ? made(c, Call::kFallocate) : 0) + "\n" +
           "moving fault met: " + (c.hits[0] > 0 ? "yes" : "no") + "\n";
}

std::string expected_transcript(const Outcome& outcome, bool fired) {
    std::string lines;
    for (const std::string& line : outcome.lines) lines += "E/VELK-LIB: " + line + "\n";
    // A descriptor was taken unless the open itself failed, the lock unless nothing was written
    // and neither the size limit nor the reservation refused the record.
    const auto first_line_is = [&](const char* start) {
        return !outcome.lines.empty() && outcome.lines[0].rfind(start, 0) == 0;
    };
    const bool opened = !first_line_is("Failed to open");
    const bool locked = outcome.file != Left::kNothing || first_line_is("Failed to reserve") ||
                        first_line_is("Failed to write");
    return "result " + std::to_string(outcome.result) + "\n" + lines +
           "descriptors left: none\nheap blocks left: 0\n" +
           "closes of opened descriptors: " + (opened ? "1 of 1" : "0 of 0") + "\n" +
           "unlocks: " + (locked ? "1 of 1" : "0 of 0") + " locks\n" +
           "writes without the lock: 0\n" + "reservations without the lock: 0\n" +
           "moving fault met: " + (fired ? "yes" : "no") + "\n";
}

std::string expected_file(Left left, int position) {
    switch (left) {
        case Left::kNothing: return "";
        case Left::kWhole: return record();
        case Left::kWritten: return record().substr(0, static_cast<size_t>(position - 1) * kChunk);
    }
    return "?";
}

using Route = std::function<std::string(const std::vector<Fault>&)>;

// Each row at every position, once and from then on, until the call completes before the
// moving fault's place; |route| makes one call under the faults given.
void check_every_position(const Route& route) {
    for (const Row& row : rows()) {
        for (const int times : row.runs) {
            int position = 1;
            for (;; ++position) {
                SCOPED_TRACE(test::describe_run(row.what, times, position));
                test::empty_file(test::spool_path());
                Fault moving = row.moving;
                moving.first = position;
                moving.times = times;
                const Fault chunked = {Call::kWrite, Effect::kShort, 0, kChunk, 1, kAlways};
                std::vector<Fault> faults = {moving};
                faults.insert(faults.end(), row.also.begin(), row.also.end());
                faults.push_back(chunked);
                const std::string transcript = route(faults);
                const std::string file = test::read_file(test::spool_path());
                const bool fired = transcript.find("moving fault met: yes\n") != std::string::npos;
                const Outcome& outcome = fired ? row.fired : row.untouched;
                EXPECT_EQ(transcript, expected_transcript(outcome, fired));
                EXPECT_TRUE(file == expected_file(outcome.file, position))
                        << file.size() << " bytes in the file";
                if (!fired || position > 100) break;
            }
            // The fault was met at its first place at least: the call went through the plan.
            EXPECT_GT(position, 1) << row.what << " never reached its call";
        }
    }
}

class SpoolFaultsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        test::reset_device();
        test::create_spool();
    }
};

TEST_F(SpoolFaultsTest, EveryFailingCallOfTheSpoolWriter) {
    check_every_position([](const std::vector<Fault>& faults) {
        return observe([] { return save_velk_to_file(kFeature, detail().c_str(), kValue); },
                       faults);
    });
}

TEST_F(SpoolFaultsTest, EveryFailingCallOfThePreBootRoute) {
    // The whole route as a whitelisted process takes it, from a fresh process each time.
    check_every_position([](const std::vector<Fault>& faults) {
        return test::in_child_as(1203, [faults] {
            test::keep_proc_readable();
            return observe([] { return velk_send_message(kFeature, detail().c_str(), kValue); },
                           faults);
        });
    });
}

}  // namespace
