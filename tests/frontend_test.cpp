// The velk front end as a person at a shell meets it: exit status, what it says, and where the
// message went.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "fixture/device.h"
#include "fixture/program.h"
#include "fixture/service_process.h"
#include "helpers/files.h"
#include "helpers/full_output.h"
#include "host/test_hooks.h"

namespace {

using Outcome = test::Ran;

// Runs the front end with |args|, as |uid| when one is given.
Outcome velk(const std::vector<std::string>& args, int uid = -1) {
    return test::run_program("velk", args, uid);
}

class FrontendTest : public ::testing::Test {
  protected:
    void SetUp() override {
        test::reset_device();
        test::create_spool();
    }
};

TEST_F(FrontendTest, HelpGoesToStandardOutput) {
    const Outcome run = velk({"--help"});
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.out.rfind("usage: velk FEATURE [DETAIL [VALUE]]\n", 0), 0U) << run.out;
    EXPECT_EQ(run.err, "");
}

TEST_F(FrontendTest, AHelpThatCannotBeWrittenIsAFailure) {
    for (const char* option : {"--help", "-h"}) {
        SCOPED_TRACE(option);
        const Outcome run = test::run_with_full_output("velk", {option});
        EXPECT_EQ(run.exit_status, 1);
        EXPECT_EQ(run.err, "velk: standard output: No space left on device\n");
    }
}

TEST_F(FrontendTest, BadCommandLinesExitTwoWithTheUsage) {
    const std::vector<std::vector<std::string>> lines = {{},
                                                         {"ABC"},
                                                         {"ABCDE", "d"},
                                                         {"ABCD", "d", "12x"},
                                                         {"ABCD", "d", "1", "extra"},
                                                         {"ABCD", "d", "99999999999999999999"}};
    for (const auto& args : lines) {
        const Outcome run = velk(args, 1203);
        EXPECT_EQ(run.exit_status, 2);
        EXPECT_EQ(run.err.rfind("usage: velk FEATURE [DETAIL [VALUE]]  (", 0), 0U) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
    EXPECT_EQ(test::read_file(test::spool_path()), "");
}

TEST_F(FrontendTest, BeforeBootTheWhitelistedUserSpools) {
    const Outcome run = velk({"BOOT", "early", "42"}, 1203);
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const Outcome bare = velk({"WIFI"}, 1203);
    EXPECT_EQ(bare.exit_status, 0) << bare.err;
    EXPECT_EQ(test::read_file(test::spool_path()),
              "BOOT\x1f"
              "early\x1f"
              "42\nWIFI\x1f\x1f"
              "0\n");
}

TEST_F(FrontendTest, EveryRefusalIsSaidInWords) {
    const Outcome refused = velk({"BOOT", "x", "1"}, 1204);
    EXPECT_EQ(refused.exit_status, 1);
    EXPECT_EQ(refused.err,
              "velk: refused: user 1204 may not send messages before boot has completed\n");

    unlink(test::spool_path().c_str());
    const Outcome no_spool = velk({"BOOT", "x", "1"}, 1203);
    EXPECT_EQ(no_spool.exit_status, 1);
    EXPECT_EQ(no_spool.err,
              "velk: could not write the pre-boot spool: No such file or directory\n");

    test::set_properties({{"sys.boot_completed", "1"}});
    // With no service manager the library's check of an empty one shows: it writes the
    // library's one line under the front end's tag. Through the host's switch: Android 9's
    // defaultServiceManager() never answers empty, it waits for a service manager to run.
    setenv(host::kEmptyServiceManagerVariable, "1", 1);
    const Outcome no_service = velk({"BOOT", "x", "1"});
    unsetenv(host::kEmptyServiceManagerVariable);
    EXPECT_EQ(no_service.exit_status, 1);
    // The message covers a refused transaction too; the log tells the two apart.
    EXPECT_EQ(no_service.err,
              "velk: the message did not reach the velk service: the service is not available, "
              "or the binder refused the message (the log says which)\n");
    // The one library line written under the front end's own tag.
    const std::string log = test::read_file(test::device_path("logcat"));
    const size_t own = log.find("E/velk    (");
    ASSERT_NE(own, std::string::npos) << log;
    EXPECT_NE(log.find("): Unable to connect\n", own), std::string::npos) << log;

    test::set_properties({{"ro.factory.factory_binary", "factory"}});
    const Outcome factory = velk({"BOOT", "x", "1"}, 1203);
    EXPECT_EQ(factory.exit_status, 1);
    EXPECT_EQ(factory.err, "velk: refused: this is a factory build\n");
}

TEST_F(FrontendTest, AfterBootTheMessageReachesTheService) {
    test::start_service_manager();
    test::set_properties({{"sys.boot_completed", "1"}});
    test::ServiceProcess service;
    ASSERT_TRUE(service.ready()) << service.errors();
    const Outcome run = velk({"TEMP", "21.5 C", "-3"});
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const std::vector<std::string> lines = service.wait_for_lines(1);
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_EQ(lines[0].rfind("{\"feature\":\"TEMP\",\"detail\":\"21.5 C\",\"value\":-3,", 0), 0U)
            << lines[0];
    EXPECT_EQ(test::read_file(test::spool_path()), "");
}

}  // namespace
