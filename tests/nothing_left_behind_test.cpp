// Thousands of messages on every route leave the process as they found it: the same
// descriptors (but the binder driver's, which the platform keeps for the life of the process:
// on the host the driver descriptor and one link to each service looked up), no thread of the
// library's, no growth of the heap; and a program that the caller starts meanwhile inherits
// no descriptor of the library.
#include <android/log.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <functional>
#include <set>
#include <string>
#include <thread>

#include "fixture/device.h"
#include "fixture/program.h"
#include "fixture/service_process.h"
#include "helpers/child.h"
#include "helpers/files.h"
#include "helpers/log_capture.h"
#include "helpers/process_state.h"
#include "helpers/user_id.h"
#include "host/test_hooks.h"
#include "spool/spool_file.h"
#include "velk.h"

namespace {

constexpr int kWarmUpCalls = 100;  // first-use allocations of the platform pieces
constexpr int kCalls = 3000;
// A message that kept anything at all, even one small block, would grow the heap by more.
constexpr size_t kHeapSlack = 16 * 1024;

struct RouteCase {
    const char* route;
    std::function<void()> prepare;  // the device, in the parent
    int uid;                        // the caller's user ID; -1 keeps the test's own
    int result;
    size_t spooled;            // records in the spool afterwards
    const char* driver_keeps;  // the binder driver's descriptors afterwards
};

size_t records_in_spool() {
    const std::string content = test::read_file(test::spool_path());
    return static_cast<size_t>(std::count(content.begin(), content.end(), '\n'));
}

// Sends |calls| messages from a fresh process and tells what it holds afterwards that it did
// not hold before.
std::string send_many(const RouteCase& c) {
    return test::in_child([&] {
        // Where no service manager runs, the library's check of an empty one shows, through the
        // host's switch: Android 9's defaultServiceManager() never answers empty (it waits).
        host::set_empty_service_manager_while_none_runs(true);
        if (c.uid >= 0) {
            const std::string failed = test::become_uid(static_cast<uid_t>(c.uid));
            if (!failed.empty()) return failed;
            test::keep_proc_readable();
        }
        const std::set<int> descriptors = test::open_descriptors();
        // Under ThreadSanitizer or an emulator the process has a helper thread of theirs too.
        const size_t threads = test::thread_count();
        int unexpected = 0;
        auto send = [&](int n) {
            if (velk_send_message("LEAK", "nothing left behind", n) != c.result) ++unexpected;
        };
        for (int n = 0; n < kWarmUpCalls; ++n) send(n);
        const size_t heap = test::heap_in_use();
        for (int n = 0; n < kCalls; ++n) send(n);
        const size_t heap_after = test::heap_in_use();

        const test::Leftovers left = test::descriptors_since(descriptors);
        const size_t growth = heap_after > heap ? heap_after - heap : 0;
        return "unexpected results: " + std::to_string(unexpected) + "\n" + test::to_string(left) +
               "threads started: " +
               std::to_string(static_cast<long>(test::thread_count()) -
                              static_cast<long>(threads)) +
               "\n" + "heap growth: " +
               (growth > kHeapSlack ? std::to_string(growth) + " bytes" : "none to speak of") +
               "\n";
    });
}

std::string expected_transcript(const RouteCase& c) {
    return std::string("unexpected results: 0\ndescriptors left: none\n") +
           "kept by the driver: " + c.driver_keeps + "\n" +
           "threads started: 0\nheap growth: none to speak of\n";
}

class NothingLeftBehindTest : public ::testing::Test {
  protected:
    void SetUp() override { test::reset_device(); }
};

TEST_F(NothingLeftBehindTest, ThousandsOfMessagesOnEveryRoute) {
    const auto factory = [] { test::set_properties({{"ro.factory.factory_binary", "factory"}}); };
    const auto booted_without_manager = [] { test::set_properties({{"sys.boot_completed", "1"}}); };
    const RouteCase cases[] = {
            {"spool", [] {}, 1203, 0, kWarmUpCalls + kCalls, "nothing"},
            {"refused before boot", [] {}, 1204, -1, 0, "nothing"},
            {"factory build", factory, -1, -ENODEV, 0, "nothing"},
            {"after boot, no service", test::reset_booted_device, -1, -EFAULT, 0, "driver"},
            // Asking for the service manager opens the driver, whether one runs or not.
            {"after boot, no service manager", booted_without_manager, -1, -EFAULT, 0, "driver"},
    };
    for (const RouteCase& c : cases) {
        SCOPED_TRACE(c.route);
        test::reset_device();
        test::create_spool();
        c.prepare();
        EXPECT_EQ(send_many(c), expected_transcript(c));
        EXPECT_EQ(records_in_spool(), c.spooled);
    }
}

TEST_F(NothingLeftBehindTest, ThousandsOfMessagesToARunningService) {
    test::reset_booted_device();
    test::ServiceProcess service({"--drop"});
    ASSERT_TRUE(service.ready()) << service.errors();
    const RouteCase sent = {"after boot", nullptr, -1, 0, 0, "driver, link to a service"};
    EXPECT_EQ(send_many(sent), expected_transcript(sent));
    EXPECT_EQ(service.stop(), 0) << service.errors();
}

// What a program started now inherits, as it lists it itself.
std::string inherited_descriptors() {
    const test::Spawned lister = test::spawn_program("list_descriptors", {});
    if (lister.pid < 0) return "<could not start list_descriptors>";
    std::string listing;
    char chunk[1024];
    for (ssize_t n; (n = read(lister.out, chunk, sizeof(chunk))) != 0;) {
        if (n > 0) listing.append(chunk, static_cast<size_t>(n));
        if (n < 0 && errno != EINTR) break;
    }
    close(lister.out);
    close(lister.err);
    int status = 0;
    while (waitpid(lister.pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status == 0 ? listing : listing + "<list_descriptors failed>";
}

// What programs started while both routes are busy on other threads inherit, told against what
// one started before: the spool's descriptor, the lookup's and the driver's are open at any
// moment, and, with descriptor 0 closed, the placeholder on "/dev/null" while a connection is
// built, on descriptor 0 or, when another thread took 0 first, elsewhere.
std::string inherited_while_sending(bool fd0_closed) {
    return test::in_child([fd0_closed] {
        if (fd0_closed) {
            close(0);
            // The driver opened now, with the placeholder held: later a spool descriptor on 0
            // could let it land there, which the platform too would take for "no driver".
            if (velk_send_message("EXEC", "opens the driver", 0) != 0) {
                return std::string("<first message failed>");
            }
        }
        const std::string before = inherited_descriptors();
        std::atomic<bool> stop{false};
        std::atomic<int> failures{0};
        test::LogCapture log;
        std::thread spooling([&] {
            while (!stop) failures += save_velk_to_file("EXEC", "spooled", 1) != 0;
        });
        // So many one-way sends fill the service's queue now and then, where it runs slower
        // than this thread (under an emulator): each send that the binder refuses for it gives
        // -EFAULT and its own line, and counts for nothing here.
        std::thread sending([&] {
            while (!stop) {
                const int result = velk_send_message("EXEC", "sent", 2);
                failures += result != 0 && result != -EFAULT;
            }
        });
        std::string differing;
        for (int n = 0; n < 200 && differing.empty(); ++n) {
            const std::string during = inherited_descriptors();
            if (during != before) differing = "while sending:\n" + during;
        }
        stop = true;
        spooling.join();
        sending.join();
        const test::LogRecord queue_full = {
                ANDROID_LOG_ERROR, "VELK-LIB",
                "Unable to send message: FAILED_TRANSACTION (-2147483646)"};
        for (const test::LogRecord& record : log.records()) failures += !(record == queue_full);
        const std::string after = inherited_descriptors();
        if (differing.empty() && after != before) differing = "after sending:\n" + after;
        if (host::binder_driver_fd() <= 0) differing += "<the driver was never opened>";
        return "failures: " + std::to_string(failures) + "\n" + differing;
    });
}

TEST_F(NothingLeftBehindTest, AProgramStartedMeanwhileInheritsNoDescriptorOfTheLibrary) {
    test::reset_booted_device();
    test::ServiceProcess service({"--drop"});
    ASSERT_TRUE(service.ready()) << service.errors();
    for (const bool fd0_closed : {false, true}) {
        SCOPED_TRACE(fd0_closed ? "descriptor 0 closed" : "descriptor 0 open");
        EXPECT_EQ(inherited_while_sending(fd0_closed), "failures: 0\n");
    }
    EXPECT_NE(test::read_file(test::spool_path()), "");
    EXPECT_EQ(service.stop(), 0) << service.errors();
}

}  // namespace
