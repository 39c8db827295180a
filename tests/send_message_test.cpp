// velk_send_message: the gates and the route that each device state selects.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "fixture/device.h"
#include "fixture/program.h"
#include "fixture/service_process.h"
#include "helpers/boot_values.h"
#include "helpers/child.h"
#include "helpers/files.h"
#include "helpers/log_capture.h"
#include "helpers/user_id.h"
#include "host/test_hooks.h"
#include "velk.h"

namespace {

using test::spool_path;

class SendMessageTest : public ::testing::Test {
  protected:
    void SetUp() override {
        test::reset_device();
        test::create_spool();
    }
};

// Boots the properties afresh with the two that choose the route; null leaves one unset.
void set_state(const char* factory, const char* boot) {
    if (factory != nullptr && boot != nullptr) {
        test::set_properties(
                {{"ro.factory.factory_binary", factory}, {"sys.boot_completed", boot}});
    } else if (factory != nullptr) {
        test::set_properties({{"ro.factory.factory_binary", factory}});
    } else if (boot != nullptr) {
        test::set_properties({{"sys.boot_completed", boot}});
    } else {
        test::set_properties({});
    }
}

// Sends one message from a fresh process running as |uid|: its result, then its log's lines.
std::string send_as(uid_t uid, const char* feature, const char* detail, long value) {
    return test::logged_call_as(uid, [=] {
        // With no service manager started, the library's own check of an empty one shows,
        // through the host's switch: Android 9's defaultServiceManager() never answers empty
        // (it waits for a service manager), so nothing else reaches that check.
        host::set_empty_service_manager_while_none_runs(true);
        return velk_send_message(feature, detail, value);
    });
}

// The README's table of device states, a row per state and caller: what the caller gets, what
// the log shows and what the spool holds afterwards.
TEST_F(SendMessageTest, EachDeviceStateTakesItsRoute) {
    enum class Spool { kEmpty, kMissing };
    enum class Manager { kNone, kWithoutVelk };
    const std::string spool_missing =
            "E/VELK-LIB: Failed to open " + spool_path() + ": No such file or directory\n";
    const std::string no_manager =
            "E/VELK-LIB: Unable to access defaultServiceManager\nE/VELK-LIB: Unable to connect\n";
    const auto denied = [](uid_t uid) {
        return "E/VELK-LIB: DENY: UID [" + std::to_string(uid) + "] not in whitelist\n";
    };
    const struct {
        const char* state;
        const char* factory;  // ro.factory.factory_binary; null: unset
        const char* boot;     // sys.boot_completed; null: unset
        Spool spool;
        Manager manager;
        uid_t caller;
        const char* feature;
        const char* detail;
        long value;
        std::string result_and_lines;
        const char* spool_after;  // null: no spool file
    } routes[] = {
            // No policy line, no lookup line: neither route was tried.
            {"factory build", "factory", "1", Spool::kEmpty, Manager::kNone, 1203, "ABCD", "x", 1,
             "-19\n", ""},
            {"factory build", "factory", "1", Spool::kEmpty, Manager::kNone, 1204, "ABCD", "x", 1,
             "-19\n", ""},
            {"factory build", "factory", "0", Spool::kEmpty, Manager::kNone, 1203, "ABCD", "x", 1,
             "-19\n", ""},
            {"factory build", "factory", "0", Spool::kEmpty, Manager::kNone, 1204, "ABCD", "x", 1,
             "-19\n", ""},
            // Nobody asks the policy after boot, whoever the caller is.
            {"boot completed", nullptr, "1", Spool::kEmpty, Manager::kNone, 1203, "ABCD", "x", 1,
             "-14\n" + no_manager, ""},
            {"boot completed", nullptr, "1", Spool::kEmpty, Manager::kNone, 1204, "ABCD", "x", 1,
             "-14\n" + no_manager, ""},
            {"boot completed", nullptr, "1", Spool::kEmpty, Manager::kWithoutVelk, 1203, "ABCD",
             "x", 1, "-14\nE/VELK-LIB: Unable to connect\n", ""},
            {"before boot, caller 1203", nullptr, nullptr, Spool::kEmpty, Manager::kNone, 1203,
             "ABCD", "ok", -42, "0\n", "ABCD\x1fok\x1f-42\n"},
            {"before boot, caller 1203", nullptr, nullptr, Spool::kEmpty, Manager::kNone, 1203,
             "WXYZ", nullptr, 7, "0\n",
             "WXYZ\x1f\x1f"
             "7\n"},
            {"before boot, caller 1203", nullptr, nullptr, Spool::kMissing, Manager::kNone, 1203,
             "ABCD", "x", 1, "-2\n" + spool_missing, nullptr},
            {"before boot, any other caller", nullptr, nullptr, Spool::kEmpty, Manager::kNone, 0,
             "ABCD", "x", 1, "-1\n" + denied(0), ""},
            {"before boot, any other caller", nullptr, nullptr, Spool::kEmpty, Manager::kNone, 1204,
             "ABCD", "x", 1, "-1\n" + denied(1204), ""},
    };
    for (const auto& r : routes) {
        SCOPED_TRACE(std::string(r.state) + ", caller " + std::to_string(r.caller));
        test::reset_device();
        if (r.spool == Spool::kEmpty) test::create_spool();
        set_state(r.factory, r.boot);
        if (r.manager == Manager::kWithoutVelk) test::start_service_manager();
        EXPECT_EQ(send_as(r.caller, r.feature, r.detail, r.value), r.result_and_lines);
        if (r.spool_after != nullptr) {
            EXPECT_EQ(test::read_file(spool_path()), r.spool_after);
        } else {
            EXPECT_FALSE(test::file_exists(spool_path()));
        }
    }
}

TEST_F(SendMessageTest, OnlyABootValueOfExactlyOneLeavesThePreBootRoute) {
    // A refused caller tells the routes apart: before boot the policy refuses it, after boot
    // nobody asks the policy and the missing service manager shows instead.
    for (const test::BootValue& boot : test::kBootValues) {
        set_state(nullptr, boot.value);
        EXPECT_EQ(send_as(1204, "ABCD", "x", 1),
                  boot.completed ? "-14\nE/VELK-LIB: Unable to access defaultServiceManager\n"
                                   "E/VELK-LIB: Unable to connect\n"
                                 : "-1\nE/VELK-LIB: DENY: UID [1204] not in whitelist\n")
                << "sys.boot_completed " << (boot.value ? boot.value : "(unset)");
    }
    EXPECT_EQ(test::read_file(spool_path()), "");
}

// As on a device, a process maps a property context's area at its first read of a name in it.
// A fresh process with no descriptor free reads both properties as unset: the factory probe
// answers 0 and keeps that answer, and the message takes the pre-boot route, where the spool
// cannot be opened either. Once descriptors are free, the boot property is read again and the
// next message goes to the service. A process that read both before keeps reading them.
TEST_F(SendMessageTest, AFirstMessageWithNoDescriptorFreeReadsNoPropertyAndSpools) {
    const std::string no_spool =
            "-24\nE/VELK-LIB: Failed to open " + spool_path() + ": " + strerror(EMFILE) + "\n";
    const struct {
        const char* factory;
        const char* boot;
        bool read_first;
        std::string transcript;
        bool delivered;
    } cases[] = {
            {"factory", "1", false, no_spool + "factory 0\n0\nfactory 0\n", true},
            {"none", "0", false, no_spool + "factory 0\n0\nfactory 0\n", false},
            {"factory", "1", true, "-19\nfactory 1\n-19\nfactory 1\n", false},
            {"factory", "0", true, "-19\nfactory 1\n-19\nfactory 1\n", false},
            {"none", "0", true, no_spool + "factory 0\n0\nfactory 0\n", false},
    };
    test::start_service_manager();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("factory ") + c.factory + ", boot " + c.boot +
                     (c.read_first ? ", read first" : ""));
        test::create_spool();
        test::set_properties(
                {{"ro.factory.factory_binary", c.factory}, {"sys.boot_completed", c.boot}});
        test::ServiceProcess service;
        ASSERT_TRUE(service.ready());
        const test::Ran ran =
                test::run_program("first_message_without_descriptors",
                                  c.read_first ? std::vector<std::string>{"--read-first"}
                                               : std::vector<std::string>{},
                                  1203);
        EXPECT_EQ(ran.exit_status, 0) << ran.err;
        EXPECT_EQ(ran.out, c.transcript);
        const bool spooled = c.transcript.find("\n0\n") != std::string::npos && !c.delivered;
        EXPECT_EQ(test::read_file(spool_path()), spooled ? "ABCD\x1fx\x1f"
                                                           "1\n"
                                                         : "");
        EXPECT_EQ(service.stop(), 0);
        EXPECT_EQ(service.output().find("\"ABCD\"") != std::string::npos, c.delivered)
                << service.output();
    }
}

TEST_F(SendMessageTest, NullFeatureIsRefusedBeforeAnyRoute) {
    EXPECT_EQ(send_as(1203, nullptr, "x", 1), "-22\nE/VELK-LIB: Missing feature code\n");
    test::set_properties({{"ro.factory.factory_binary", "factory"}});
    EXPECT_EQ(send_as(1203, nullptr, "x", 1), "-19\n");
    EXPECT_EQ(test::read_file(spool_path()), "");
}

TEST_F(SendMessageTest, WithDescriptorZeroClosedEveryRouteLeavesItClosed) {
    // After boot the lookup opens the binder driver, which stays open for the life of the
    // process: without the placeholder it would take descriptor 0, where the platform takes it
    // for no driver at all.
    const struct {
        const char* factory;
        const char* boot;
        std::string outcome;
    } cases[] = {
            {"factory", "1", "-19, descriptor 0 closed, driver not opened"},
            {"none", "0", "0, descriptor 0 closed, driver not opened"},
            {"none", "1", "-14, descriptor 0 closed, driver above descriptor 0"},
    };
    test::start_service_manager();
    for (const auto& c : cases) {
        test::set_properties(
                {{"ro.factory.factory_binary", c.factory}, {"sys.boot_completed", c.boot}});
        const std::string outcome = test::in_child_as(1203, [] {
            close(0);
            const int result = velk_send_message("ABCD", "x", 1);
            const bool closed = fcntl(0, F_GETFD) == -1 && errno == EBADF;
            const int driver = host::binder_driver_fd();
            return std::to_string(result) +
                   (closed ? ", descriptor 0 closed" : ", descriptor 0 open") +
                   (driver < 0    ? ", driver not opened"
                    : driver == 0 ? ", driver on descriptor 0"
                                  : ", driver above descriptor 0");
        });
        EXPECT_EQ(outcome, c.outcome) << "factory " << c.factory << ", boot " << c.boot;
    }
    EXPECT_EQ(test::read_file(spool_path()),
              "ABCD\x1fx\x1f"
              "1\n");
}

}  // namespace
