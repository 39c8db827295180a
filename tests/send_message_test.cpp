// velk_send_message: the gates and the route that each device state selects.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "fixture/device.h"
#include "host/binder_test_hooks.h"
#include "host/binder_transport.h"
#include "support/log_capture.h"
#include "testing/child.h"
#include "testing/files.h"
#include "testing/user_id.h"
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

// Sends one message from a fresh process running as |uid| and tells what happened.
std::string send_as(uid_t uid, const char* feature, const char* detail, long value) {
    return test::in_child([=] {
        const std::string failed = test::become_uid(uid);
        if (!failed.empty()) return failed;
        // With no service manager started, the library's own check of an empty one shows.
        host::test_hooks::set_empty_service_manager_while_none_runs(true);
        test::LogCapture log;
        const int result = velk_send_message(feature, detail, value);
        return std::to_string(result) + "\n" + test::to_string(log.records());
    });
}

TEST_F(SendMessageTest, FactoryBuildRefusesEveryMessage) {
    for (const char* boot : {"1", "0"}) {
        test::set_properties(
                {{"ro.factory.factory_binary", "factory"}, {"sys.boot_completed", boot}});
        // No policy line, no lookup line: neither route was tried.
        EXPECT_EQ(send_as(1203, "ABCD", "x", 1), "-19\n");
        EXPECT_EQ(send_as(1204, "ABCD", "x", 1), "-19\n");
    }
    EXPECT_EQ(test::read_file(spool_path()), "");
}

TEST_F(SendMessageTest, BeforeBootAPermittedCallerSpools) {
    EXPECT_EQ(send_as(1203, "ABCD", "ok", -42), "0\n");
    EXPECT_EQ(send_as(1203, "WXYZ", nullptr, 7), "0\n");
    EXPECT_EQ(test::read_file(spool_path()),
              "ABCD\x1fok\x1f-42\nWXYZ\x1f\x1f"
              "7\n");
}

TEST_F(SendMessageTest, BeforeBootARefusedCallerGetsMinusOne) {
    for (const uid_t uid : {0U, 1204U}) {
        EXPECT_EQ(send_as(uid, "ABCD", "x", 1),
                  "-1\nE/VELK-LIB: DENY: UID [" + std::to_string(uid) + "] not in whitelist\n");
    }
    EXPECT_EQ(test::read_file(spool_path()), "");
}

TEST_F(SendMessageTest, BeforeBootTheSpoolErrorIsTheResult) {
    unlink(spool_path().c_str());
    EXPECT_EQ(send_as(1203, "ABCD", "x", 1),
              "-2\nE/VELK-LIB: Failed to open " + spool_path() + ": No such file or directory\n");
    EXPECT_FALSE(test::file_exists(spool_path()));
}

TEST_F(SendMessageTest, OnlyABootValueOfExactlyOneLeavesThePreBootRoute) {
    // A refused caller tells the routes apart: before boot the policy refuses it, after boot
    // nobody asks the policy and the missing service manager shows instead.
    const std::string before_boot = "-1\nE/VELK-LIB: DENY: UID [1204] not in whitelist\n";
    const struct {
        const char* value;
        std::string transcript;
    } cases[] = {
            {nullptr, before_boot},
            {"", before_boot},
            {"0", before_boot},
            {"true", before_boot},
            {"11", before_boot},
            {"1 ", before_boot},
            {"1",
             "-14\nE/VELK-LIB: Unable to access defaultServiceManager\n"
             "E/VELK-LIB: Unable to connect\n"},
    };
    for (const auto& c : cases) {
        if (c.value != nullptr) {
            test::set_properties({{"sys.boot_completed", c.value}});
        } else {
            test::set_properties({});
        }
        EXPECT_EQ(send_as(1204, "ABCD", "x", 1), c.transcript)
                << "sys.boot_completed " << (c.value ? c.value : "(unset)");
    }
    EXPECT_EQ(test::read_file(spool_path()), "");
}

TEST_F(SendMessageTest, WithNoDescriptorFreeTheHostsPropertiesStillChooseTheRoute) {
    // The host maps its property area at load, so a read needs no descriptor. Only that is
    // shown here: on a device the first read of a property in a given SELinux context opens
    // that context's area file, and with no descriptor free it reads as unset (README, Known
    // limits). A permitted caller, so that a wrong turn to the pre-boot route would show as a
    // spool attempt; the spool cannot be opened, which shows that no descriptor is free.
    const std::string spool_line =
            "E/VELK-LIB: Failed to open " + spool_path() + ": " + strerror(EMFILE) + "\n";
    const struct {
        const char* factory;
        const char* boot;
        std::string transcript;
    } cases[] = {
            {"factory", "1", "-19\n"},
            // The binder cannot be started without a descriptor: refused before any lookup.
            {"none", "1",
             std::string("-14\nE/VELK-LIB: No descriptor for binder: ") + strerror(EMFILE) + "\n"},
            {"none", "0", "-24\n" + spool_line},
    };
    for (const auto& c : cases) {
        test::set_properties(
                {{"ro.factory.factory_binary", c.factory}, {"sys.boot_completed", c.boot}});
        const std::string transcript = test::in_child([] {
            const std::string failed = test::become_uid(1203);
            if (!failed.empty()) return failed;
            test::LogCapture log;
            const rlimit none{0, 0};
            if (setrlimit(RLIMIT_NOFILE, &none) != 0) return std::string("setrlimit failed");
            const int result = velk_send_message("ABCD", "x", 1);
            return std::to_string(result) + "\n" + test::to_string(log.records());
        });
        EXPECT_EQ(transcript, c.transcript) << "factory " << c.factory << ", boot " << c.boot;
    }
    EXPECT_EQ(test::read_file(spool_path()), "");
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
        const std::string outcome = test::in_child([] {
            const std::string failed = test::become_uid(1203);
            if (!failed.empty()) return failed;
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
