// Messages across processes: the library (as libvelk.so) and the host framework service as two
// real processes, talking through the host binder transport. Only forked children send, so that
// each of them opens the binder driver afresh, as a new process would.
#include <android/log.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "fixture/device.h"
#include "fixture/property_service.h"
#include "fixture/service_process.h"
#include "helpers/child.h"
#include "helpers/files.h"
#include "helpers/log_capture.h"
#include "host/test_hooks.h"
#include "velk.h"

namespace {

// Sends messages from forked children to a running service and compares the lines that the service
// prints with the ones json_line builds. Each test waits for ready() before anything sends, then
// learns what the children got from their exit status or from the string they hand back. Stopping
// and continuing the service with signals shows what happens while nobody reads its queue. The
// counter below is shared between the replaced open() and the descriptor test; a forked child
// counts in its own copy of it.
std::atomic<int> g_dev_null_opens{0};

}  // namespace

// Counts opens of "/dev/null", then does what the C library does.
extern "C" int open(const char* path, int flags, ...) {
    mode_t mode = 0;
    if ((flags & (O_CREAT | O_TMPFILE)) != 0) {
        va_list args;
        va_start(args, flags);
        // Read as int, because a mode_t narrower than int is promoted when it passes through
        // variable arguments.
        mode = static_cast<mode_t>(va_arg(args, int));
        va_end(args);
    }
    if (strcmp(path, "/dev/null") == 0) ++g_dev_null_opens;
    using Open = int (*)(const char*, int, ...);
    // RTLD_NEXT finds the definition after this one in the search order; calling open by its name
    // would only come back here. Being static, the lookup is made once.
    static const auto real = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "open"));
    return real(path, flags, mode);
}

namespace {

class DeliveryTest : public ::testing::Test {
  protected:
    void SetUp() override { test::reset_booted_device(); }
};

// The detail must come already escaped as JSON, since nothing is escaped here. The uid and pid are
// the sender's, not the service's.
std::string json_line(const std::string& feature, const std::string& escaped_detail, long value,
                      uid_t uid, pid_t pid) {
    return "{\"feature\":\"" + feature + "\",\"detail\":\"" + escaped_detail +
           "\",\"value\":" + std::to_string(value) + ",\"uid\":" + std::to_string(uid) +
           ",\"pid\":" + std::to_string(pid) + "}";
}

// 4 processes with 4 threads of 25 messages make 400 lines. One process's feature and detail pairs
// are all different, so a lost, doubled or mixed-up message changes the compared list.
TEST_F(DeliveryTest, EveryFieldArrivesFromManyProcessesAndThreadsAtOnce) {
    test::ServiceProcess service;
    ASSERT_TRUE(service.ready()) << service.errors();
    constexpr int kProcesses = 4, kThreads = 4, kMessages = 25;
    // Zero, a negative and both ends of a 64-bit long. The lowest is written as a subtraction
    // because its digits without the sign do not fit a long.
    const long values[] = {0, -1, 9223372036854775807L, -9223372036854775807L - 1};

    std::vector<std::string> expected;
    std::vector<pid_t> senders;
    for (int p = 0; p < kProcesses; ++p) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            std::atomic<int> failures{0};
            std::vector<std::thread> threads;
            for (int t = 0; t < kThreads; ++t) {
                threads.emplace_back([&, t] {
                    // Single digits keep the code at four characters, such as P2T3.
                    const std::string feature = "P" + std::to_string(p) + "T" + std::to_string(t);
                    for (int m = 0; m < kMessages; ++m) {
                        // UTF-8 bytes, quotes and a backslash: the expected line below has the
                        // quotes and the backslash escaped and the two bytes of the accented
                        // letter unchanged.
                        const std::string detail =
                                "m=" + std::to_string(m) + " caf\xc3\xa9 \"q\" \\";
                        if (velk_send_message(feature.c_str(), detail.c_str(), values[m % 4]) !=
                            0) {
                            ++failures;
                        }
                    }
                });
            }
            for (std::thread& thread : threads) thread.join();
            // _exit ends the child without running destructors or exit handlers, so it neither
            // goes on with the test nor touches the parent's |service|.
            _exit(failures == 0 ? 0 : 1);
        }
        senders.push_back(pid);
        for (int t = 0; t < kThreads; ++t) {
            for (int m = 0; m < kMessages; ++m) {
                expected.push_back(
                        json_line("P" + std::to_string(p) + "T" + std::to_string(t),
                                  "m=" + std::to_string(m) + " caf\xc3\xa9 \\\"q\\\" \\\\",
                                  values[m % 4], getuid(), pid));
            }
        }
    }
    for (const pid_t pid : senders) {
        int status = 0;
        waitpid(pid, &status, 0);
        // The raw status is 0 only for a normal exit with code 0, so a child killed by a signal
        // fails here too.
        EXPECT_EQ(status, 0) << "a sender got a failure";
    }
    std::vector<std::string> received = service.wait_for_lines(expected.size());
    // Lines of different processes and threads arrive in no fixed order, so both lists are sorted
    // before they are compared.
    std::sort(received.begin(), received.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(received, expected);
    // An empty spool shows that no message took the route used before boot.
    EXPECT_EQ(test::read_file(test::spool_path()), "");
}

TEST_F(DeliveryTest, ABurstFromSeveralProcessesWaitsWholeForAStoppedService) {
    test::ServiceProcess service;
    ASSERT_TRUE(service.ready()) << service.errors();
    // A stopped process reads nothing until SIGCONT, so the 8 * 150 = 1200 messages have to wait
    // in the queue.
    ASSERT_EQ(kill(service.pid(), SIGSTOP), 0);
    constexpr int kProcesses = 8, kMessages = 150;
    std::vector<pid_t> senders;
    std::vector<std::string> expected;
    for (int p = 0; p < kProcesses; ++p) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // A caller's own periodic signal must not make a send wait either.
            struct sigaction action = {};
            // An empty handler keeps SIGALRM from killing the child. No SA_RESTART is set, so a
            // system call that blocks is interrupted instead of quietly resumed.
            action.sa_handler = [](int) {};
            sigaction(SIGALRM, &action, nullptr);
            // The first signal comes after 1000 microseconds and the next ones at the same
            // interval.
            const itimerval every_ms = {{0, 1000}, {0, 1000}};
            setitimer(ITIMER_REAL, &every_ms, nullptr);
            int failures = 0;
            for (int m = 0; m < kMessages; ++m) {
                const std::string detail = "burst " + std::to_string(m);
                // The comparison binds tighter than the addition, so each failed send adds 1,
                // whatever its error code.
                failures += velk_send_message("BRST", detail.c_str(), p) != 0;
            }
            _exit(failures == 0 ? 0 : 1);
        }
        senders.push_back(pid);
        for (int m = 0; m < kMessages; ++m) {
            expected.push_back(json_line("BRST", "burst " + std::to_string(m), p, getuid(), pid));
        }
    }
    // Every sender is done while the service still sleeps: no send waited for it.
    for (const pid_t pid : senders) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_EQ(status, 0) << "a sender got a failure";
    }
    ASSERT_EQ(kill(service.pid(), SIGCONT), 0);
    std::vector<std::string> received = service.wait_for_lines(expected.size());
    std::sort(received.begin(), received.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(received, expected);
}

TEST_F(DeliveryTest, AFullQueueFailsTheSendAndEveryZeroIsDelivered) {
    test::ServiceProcess service;
    ASSERT_TRUE(service.ready()) << service.errors();
    ASSERT_EQ(kill(service.pid(), SIGSTOP), 0);
    // Far more than the queue to a stopped service holds: it fills, and stays full.
    constexpr int kSends = 5000;
    // With 5000 sends the details alone come to 3,000,000 bytes.
    const std::string detail(600, 'd');
    const std::string transcript = test::in_child([&] {
        test::LogCapture log;
        int taken = 0, refused = 0, taken_after_a_refusal = 0;
        for (int i = 0; i < kSends; ++i) {
            const int result = velk_send_message("FULL", detail.c_str(), i);
            if (result == 0) {
                ++taken;
                // Adds 1 only if an earlier send was refused. It must stay 0, which also means
                // that the messages taken are exactly the first ones sent.
                taken_after_a_refusal += refused > 0;
            } else if (result == -EFAULT) {
                // A result other than 0 or -EFAULT is counted nowhere, so taken + refused then
                // falls short of kSends and the parent's check fails.
                ++refused;
            }
        }
        const test::LogRecord refusal = {
                ANDROID_LOG_ERROR, "VELK-LIB",
                "Unable to send message: FAILED_TRANSACTION (-2147483646)"};
        const std::vector<test::LogRecord> records = log.records();
        // Counts only records equal in priority, tag and text. The total number of records goes
        // along too, so that the parent can tell whether anything else was logged.
        const auto refusal_lines = std::count(records.begin(), records.end(), refusal);
        return std::to_string(getpid()) + " " + std::to_string(taken) + " " +
               std::to_string(refused) + " " + std::to_string(taken_after_a_refusal) + " " +
               std::to_string(refusal_lines) + " " + std::to_string(records.size());
    });
    int sender = 0, taken = 0, refused = 0, taken_after_a_refusal = 0, refusal_lines = 0, lines = 0;
    // A transcript without all six numbers stops the test here, before the counts are used.
    ASSERT_EQ(sscanf(transcript.c_str(), "%d %d %d %d %d %d", &sender, &taken, &refused,
                     &taken_after_a_refusal, &refusal_lines, &lines),
              6)
            << transcript;
    EXPECT_GT(taken, 0) << transcript;
    EXPECT_EQ(taken + refused, kSends) << transcript;
    EXPECT_GT(refused, 0) << "a full queue took every message: " << transcript;
    EXPECT_EQ(taken_after_a_refusal, 0) << "the queue of a stopped service never drains";
    EXPECT_EQ(refusal_lines, refused) << "one line for each refusal";
    EXPECT_EQ(lines, refusal_lines) << "and no other line";

    // Every message that was taken arrives, in order, and nothing else.
    ASSERT_EQ(kill(service.pid(), SIGCONT), 0);
    const std::vector<std::string> received = service.wait_for_lines(static_cast<size_t>(taken));
    ASSERT_EQ(received.size(), static_cast<size_t>(taken));
    for (int i = 0; i < taken; ++i) {
        // Line i must carry value i, because no send succeeded after a refusal: if 900 were taken,
        // they are the values 0 to 899.
        ASSERT_EQ(received[static_cast<size_t>(i)], json_line("FULL", detail, i, getuid(), sender));
    }
    // The service is ended before the lines are counted again, so a refused message that still got
    // through would raise the count above |taken|.
    EXPECT_EQ(service.stop(), 0);
    EXPECT_EQ(service.wait_for_lines(0).size(), static_cast<size_t>(taken)) << "a refused one came";
}

TEST_F(DeliveryTest, ADroppingServiceStillMeansSent) {
    test::ServiceProcess service({"--drop"});
    ASSERT_TRUE(service.ready()) << service.errors();
    EXPECT_EQ(test::in_child([] { return std::to_string(velk_send_message("ABCD", "x", 1)); }),
              "0");
    // Stopped first, so that no line can follow the check that there is none. The 0 above tells
    // only that the message was handed over, not that the service kept it.
    EXPECT_EQ(service.stop(), 0);
    EXPECT_TRUE(service.wait_for_lines(1).empty());
}

TEST_F(DeliveryTest, AProcessStartedBeforeBootSwitchesToTheService) {
    // With no boot property set, the first send has to go to the spool.
    test::set_properties({});
    test::ServiceProcess service;
    ASSERT_TRUE(service.ready()) << service.errors();
    const test::PropertyService property_service;
    const std::string transcript = test::in_child_as(1203, [&] {
        const int before = velk_send_message("BOOT", "before", 1);
        // As init would on a device, once boot completes.
        if (property_service.set("sys.boot_completed", "1") != 0) return std::string("setprop");
        // The same process sends again, so a boot state remembered from the first send would put
        // this message in the spool as well.
        const int after = velk_send_message("BOOT", "after", 2);
        return std::to_string(getpid()) + " " + std::to_string(before) + " " +
               std::to_string(after);
    });
    // atoi stops at the first space and so yields the pid. For the text "setprop" it yields 0, and
    // the comparison below then fails and shows that text.
    const pid_t sender = atoi(transcript.c_str());
    ASSERT_EQ(transcript, std::to_string(sender) + " 0 0");
    // The literal is split after each separator because a hex escape takes every hex digit that
    // follows: the "be" of "before" and the "1" would otherwise become part of it.
    EXPECT_EQ(test::read_file(test::spool_path()),
              "BOOT\x1f"
              "before\x1f"
              "1\n");
    const std::vector<std::string> lines = service.wait_for_lines(1);
    ASSERT_EQ(lines.size(), 1U);
    // The sender's credentials as the kernel gave them: 1203 unless a user namespace mapped it.
    const uid_t uid = geteuid() == 0 ? 1203 : getuid();
    EXPECT_EQ(lines[0], json_line("BOOT", "after", 2, uid, sender));
}

TEST_F(DeliveryTest, ClosedDescriptorZeroIsHeldOnlyDuringTheLookup) {
    test::ServiceProcess service;
    ASSERT_TRUE(service.ready()) << service.errors();
    // Each child must open the driver itself: this process never sends.
    const std::string closed = test::in_child([] {
        // A driver inherited from the parent would mean no open in this child, and the test would
        // prove nothing.
        if (host::binder_driver_fd() != -1) return std::string("driver already open");
        // 0 is now the lowest free descriptor, the one that the next open would get.
        close(0);
        const int result = velk_send_message("FD0C", "closed", 1);
        // F_GETFD fails with EBADF only on a closed descriptor, so this shows that nothing was
        // left on 0 after the send.
        const bool still_closed = fcntl(0, F_GETFD) == -1 && errno == EBADF;
        return std::to_string(result) + (still_closed ? " closed" : " open") + " driver on " +
               std::to_string(host::binder_driver_fd());
    });
    // The driver must not have landed on descriptor 0.
    EXPECT_EQ(closed.substr(0, 9), "0 closed ");
    EXPECT_NE(closed, "0 closed driver on 0");

    const std::string open_fd0 = test::in_child([] {
        if (host::binder_driver_fd() != -1) return std::string("driver already open");
        g_dev_null_opens = 0;
        const int result = velk_send_message("FD0O", "open", 2);
        // Reads the count and clears it in one step, so that the second message's opens are
        // counted apart.
        const int first_opens = g_dev_null_opens.exchange(0);
        const int again = velk_send_message("FD0A", "open again", 3);
        return std::to_string(result) + " " + std::to_string(first_opens) + ", " +
               std::to_string(again) + " " + std::to_string(g_dev_null_opens.load());
    });
    // No placeholder; the first message's one open is the check that a descriptor is free for
    // the driver, which a process with its driver no longer makes.
    EXPECT_EQ(open_fd0, "0 1, 0 0");
    // The first child has ended before the second starts, and that one sends its two messages in
    // turn, so the order of the lines is fixed.
    const std::vector<std::string> lines = service.wait_for_lines(3);
    ASSERT_EQ(lines.size(), 3U);
    EXPECT_NE(lines[0].find("\"feature\":\"FD0C\""), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("\"feature\":\"FD0O\""), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find("\"feature\":\"FD0A\""), std::string::npos) << lines[2];
}

}  // namespace
