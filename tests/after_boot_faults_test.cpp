// The calls of the after-boot route failing in turn, once and from then on: the descriptor-0
// placeholder's fcntl, open and close, the open of the check that a descriptor is free for the
// driver, the lookup's socket and connect, the transaction's send.
// Each message goes from a fresh process to a real velk-service, and is followed by a marker
// message that shows whether the process can still send; the service's output shows which of
// them arrived. After each: the result, the log lines, the descriptors (the driver's apart) and,
// under LeakSanitizer, the heap blocks left behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "fixture/device.h"
#include "fixture/service_process.h"
#include "helpers/child.h"
#include "helpers/fault_plan.h"
#include "helpers/log_capture.h"
#include "helpers/process_state.h"
#include "velk.h"

namespace {

using test::Call;
using test::Effect;
using test::Fault;
using test::kAlways;

// How a run starts.
enum class Start {
    kFd0Open,            // descriptor 0 open: no placeholder is needed
    kFd0Closed,          // descriptor 0 closed in a process that never used the driver
    kFd0ClosedAfterUse,  // descriptor 0 closed after a first message opened the driver
};

struct Outcome {
    int result;
    std::vector<std::string> lines;  // level-3 texts
    bool arrived;                    // the message reached the service
    int marker;                      // the result of the next message, with nothing failing
    const char* driver;              // what the driver keeps afterwards
};

// The message went out; the process keeps its driver and its link to the service.
const Outcome kSent = {0, {}, true, 0, "driver, link to a service"};

struct Row {
    const char* what;
    Start start;
    Fault moving;  // placed at every occurrence in turn
    std::vector<int> runs;
    Outcome fired;
    Outcome untouched = kSent;
};

const std::vector<int> kOnceAndAlways = {1, kAlways};

Fault fail(Call call, int error) {
    return {call, Effect::kFail, error};
}

// Without a placeholder the driver opened by the lookup lands on descriptor 0, which the
// platform takes for "no driver": this message and every later one of the process fail.
const Outcome kDriverOnFd0 = {-EFAULT, {"Unable to connect"}, false, -EFAULT, "driver"};
// No link to the service was made; the next lookup makes one.
const Outcome kNoLink = {-EFAULT, {"Unable to connect"}, false, 0, "driver, link to a service"};
// A one-way send that the binder refuses on the spot: the message is lost, and the caller is
// told. The link stays: the next message goes out.
Outcome refused(const char* status) {
    const std::string line = std::string("Unable to send message: ") + status;
    return {-EFAULT, {line}, false, 0, "driver, link to a service"};
}
const Outcome kQueueFull = refused("FAILED_TRANSACTION (-2147483646)");
// No descriptor for the driver that the process's first binder use would open: refused before
// the binder is touched. The next message, with a descriptor free, starts it.
Outcome no_descriptor(int error) {
    return {-EFAULT,
            {std::string("No descriptor for binder: ") + strerror(error)},
            false,
            0,
            "driver, link to a service"};
}

std::vector<Row> rows() {
    return {
            // A failing query other than EBADF is passed over: nothing is opened.
            {"fcntl EINTR, descriptor 0 open", Start::kFd0Open, fail(Call::kFcntl, EINTR),
             kOnceAndAlways, kSent},
            // Taken at its word: a placeholder is opened, on another descriptor, and closed.
            {"fcntl EBADF, descriptor 0 open", Start::kFd0Open, fail(Call::kFcntl, EBADF),
             kOnceAndAlways, kSent},
            {"fcntl EINVAL, descriptor 0 closed", Start::kFd0Closed, fail(Call::kFcntl, EINVAL),
             kOnceAndAlways, kDriverOnFd0},
            {"open EMFILE, descriptor 0 closed", Start::kFd0Closed, fail(Call::kOpen, EMFILE),
             kOnceAndAlways, kDriverOnFd0},
            {"open ENFILE, driver already open", Start::kFd0ClosedAfterUse,
             fail(Call::kOpen, ENFILE), kOnceAndAlways, kSent},
            // The first open is the check that a descriptor is free for the driver.
            {"open EMFILE, descriptor 0 open", Start::kFd0Open, fail(Call::kOpen, EMFILE),
             kOnceAndAlways, no_descriptor(EMFILE)},
            {"open ENFILE, descriptor 0 open", Start::kFd0Open, fail(Call::kOpen, ENFILE),
             kOnceAndAlways, no_descriptor(ENFILE)},
            // Says nothing about descriptors: the driver is left to try, and opens.
            {"open EACCES, descriptor 0 open", Start::kFd0Open, fail(Call::kOpen, EACCES),
             kOnceAndAlways, kSent},
            // Not examined: the kernel has let the descriptor go, so descriptor 0 is closed.
            {"close EIO of the placeholder", Start::kFd0Closed, fail(Call::kClose, EIO),
             kOnceAndAlways, kSent},
            {"close EINTR of the placeholder", Start::kFd0Closed, fail(Call::kClose, EINTR),
             kOnceAndAlways, kSent},
            {"socket EMFILE", Start::kFd0Open, fail(Call::kSocket, EMFILE), kOnceAndAlways,
             kNoLink},
            {"socket EACCES", Start::kFd0Open, fail(Call::kSocket, EACCES), kOnceAndAlways,
             kNoLink},
            {"connect ECONNREFUSED", Start::kFd0Open, fail(Call::kConnect, ECONNREFUSED),
             kOnceAndAlways, kNoLink},
            {"connect EAGAIN", Start::kFd0Open, fail(Call::kConnect, EAGAIN), kOnceAndAlways,
             kNoLink},
            {"connect EINTR", Start::kFd0Open, fail(Call::kConnect, EINTR), kOnceAndAlways,
             kNoLink},
            {"send EAGAIN, the service's queue full", Start::kFd0Open, fail(Call::kSendmsg, EAGAIN),
             kOnceAndAlways, kQueueFull},
            {"send EPIPE, the service gone", Start::kFd0Open, fail(Call::kSendmsg, EPIPE),
             kOnceAndAlways, refused("DEAD_OBJECT (-32)")},
            {"send ENOBUFS", Start::kFd0Open, fail(Call::kSendmsg, ENOBUFS), kOnceAndAlways,
             kQueueFull},
            // Retried by the driver; from then on would never end.
            {"send EINTR", Start::kFd0Open, fail(Call::kSendmsg, EINTR), {1, 3}, kSent},
    };
}

// Whether the placeholder was opened: when descriptor 0 was found closed, and its open (the
// first one) succeeded.
bool placeholder_opened(const Row& row, bool fired, int position) {
    if (fired && row.moving.call == Call::kOpen && position == 1) return false;
    if (fired && row.moving.call == Call::kFcntl) return row.moving.error == EBADF;
    return row.start != Start::kFd0Open;
}

// Whether the fault of a run of |times| from |position| fails the check that a descriptor is
// free for the driver: an open made only by a process without its driver, after the
// placeholder's.
bool fails_check(const Row& row, int times, int position) {
    if (row.moving.call != Call::kOpen || row.start == Start::kFd0ClosedAfterUse) return false;
    const int check = row.start == Start::kFd0Closed ? 2 : 1;
    return position <= check && (times == kAlways || position + times > check);
}

// The descriptors of "/dev/null" that the message opened: the placeholder's and the check's.
int dev_null_opened(const Row& row, bool fired, int times, int position) {
    const bool checked = row.start != Start::kFd0ClosedAfterUse;
    const bool check_failed = fired && fails_check(row, times, position);
    return (placeholder_opened(row, fired, position) ? 1 : 0) + (checked && !check_failed ? 1 : 0);
}

Outcome outcome_of(const Row& row, bool fired, int times, int position) {
    const int error = row.moving.error;
    if (fired && fails_check(row, times, position) && (error == EMFILE || error == ENFILE)) {
        return no_descriptor(error);
    }
    return fired ? row.fired : row.untouched;
}

std::string expected_transcript(const Row& row, bool fired, int times, int position) {
    const Outcome outcome = outcome_of(row, fired, times, position);
    const std::string opened = std::to_string(dev_null_opened(row, fired, times, position));
    std::string lines;
    for (const std::string& line : outcome.lines) lines += "E/VELK-LIB: " + line + "\n";
    const bool fd0_held_by_driver = outcome.marker == -EFAULT && row.start == Start::kFd0Closed;
    const bool fd0_open = row.start == Start::kFd0Open || fd0_held_by_driver;
    return "result " + std::to_string(outcome.result) + "\n" + lines + "marker " +
           std::to_string(outcome.marker) + "\n" + "descriptors left: none\n" +
           "kept by the driver: " + outcome.driver + "\n" +
           "descriptor 0: " + (fd0_open ? "open" : "closed") + "\n" +
           "/dev/null closed: " + opened + " of " + opened + "\n" +
           (test::can_find_leaks() ? "memory leaked: no\n" : "") +
           "moving fault met: " + (fired ? "yes" : "no") + "\n";
}

// One message under |faults| from a fresh process, then the marker; told as text.
std::string send_under(Start start, const std::vector<Fault>& faults, const char* feature) {
    return test::in_child([&] {
        // Taken before any message, so that what the driver opens shows as the driver's.
        std::set<int> before = test::open_descriptors();
        if (start == Start::kFd0ClosedAfterUse &&
            velk_send_message("WARM", "opens the driver", 0) != 0) {
            return std::string("<first message failed>");
        }
        if (start != Start::kFd0Open) {
            close(0);
            before.erase(0);
        }
        test::LogCapture log;
        test::arm(faults);
        const int result = velk_send_message(feature, "under a fault", 1);
        test::disarm();
        const test::CallCounts counts = test::counts();
        const std::string lines = test::to_string(log.records());
        const int marker = velk_send_message("MARK", "after the fault", 2);
        return "result " + std::to_string(result) + "\n" + lines + "marker " +
               std::to_string(marker) + "\n" + test::to_string(test::descriptors_since(before)) +
               "descriptor 0: " + (fcntl(0, F_GETFD) == -1 ? "closed" : "open") + "\n" +
               "/dev/null closed: " + std::to_string(counts.closed) + " of " +
               std::to_string(counts.opened) + "\n" +
               (test::can_find_leaks() ? std::string("memory leaked: ") +
                                                 (test::leaks_found() ? "yes" : "no") + "\n"
                                       : "") +
               "moving fault met: " + (counts.hits[0] > 0 ? "yes" : "no") + "\n";
    });
}

// The features of the lines that the service printed since |seen| of them were read.
std::vector<std::string> new_features(test::ServiceProcess* service, size_t* seen,
                                      size_t expected) {
    const std::vector<std::string> lines = service->wait_for_lines(*seen + expected);
    std::vector<std::string> features;
    for (size_t i = *seen; i < lines.size(); ++i) {
        const size_t at = lines[i].find("\"feature\":\"");
        features.push_back(at == std::string::npos ? lines[i] : lines[i].substr(at + 11, 4));
    }
    *seen = lines.size();
    return features;
}

class AfterBootFaultsTest : public ::testing::Test {
  protected:
    void SetUp() override { test::reset_booted_device(); }
};

TEST_F(AfterBootFaultsTest, EveryFailingCallOfTheAfterBootRoute) {
    test::ServiceProcess service;
    ASSERT_TRUE(service.ready()) << service.errors();
    size_t seen = 0;
    for (const Row& row : rows()) {
        for (const int times : row.runs) {
            int position = 1;
            for (;; ++position) {
                SCOPED_TRACE(test::describe_run(row.what, times, position));
                Fault moving = row.moving;
                moving.first = position;
                moving.times = times;
                const std::string transcript = send_under(row.start, {moving}, "FLTA");
                const bool fired = transcript.find("moving fault met: yes\n") != std::string::npos;
                const Outcome outcome = outcome_of(row, fired, times, position);
                EXPECT_EQ(transcript, expected_transcript(row, fired, times, position));
                std::vector<std::string> expected;
                if (row.start == Start::kFd0ClosedAfterUse) expected.push_back("WARM");
                if (outcome.arrived) expected.push_back("FLTA");
                if (outcome.marker == 0) expected.push_back("MARK");
                EXPECT_EQ(new_features(&service, &seen, expected.size()), expected);
                if (!fired || position > 20) break;
            }
            EXPECT_GT(position, 1) << row.what << " never reached its call";
        }
    }
    // Nothing that was reported lost arrived late.
    EXPECT_EQ(service.stop(), 0) << service.errors();
    EXPECT_EQ(new_features(&service, &seen, 0), std::vector<std::string>{});
}

}  // namespace
