// Threads that are still sending while their process exits: nothing that a message reads may be
// destroyed by exit(), or those threads send, or compare with, freed memory. Each process is
// send_while_exiting (through libvelk.so, as a program on a device links it); under
// AddressSanitizer (preset sanitize) a read of freed memory shows on its standard error.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "fixture/device.h"
#include "fixture/program.h"
#include "fixture/service_process.h"
#include "helpers/files.h"

namespace {

constexpr int kProcesses = 60;
constexpr char kThreads[] = "8";

// Once the service holds no more sockets than it did before any sender came, it has read every
// sender's connection to its end. (Its other descriptors are no measure: its thread pool makes
// one of its own once it serves, which may be after "ready".) Its standard error is read
// meanwhile, so that it never waits for room there.
bool wait_until_back_to(test::ServiceProcess* service, size_t sockets) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (service->open_sockets() > sockets) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        service->errors();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

TEST(ExitTest, AfterBootTheServiceRefusesNothingOfAnExitingProcess) {
    test::reset_booted_device();
    test::ServiceProcess service({"--drop"});
    ASSERT_TRUE(service.ready()) << service.errors();
    const size_t idle = service.open_sockets();
    for (int p = 0; p < kProcesses; ++p) {
        const test::Ran ran = test::run_program("send_while_exiting", {kThreads});
        // A sanitizer's report: the process may still end with 0 while its threads report.
        ASSERT_EQ(ran.err, "") << "process " << p;
        ASSERT_EQ(ran.exit_status, 0) << "process " << p;
    }
    ASSERT_TRUE(wait_until_back_to(&service, idle)) << "the service never read everything";
    EXPECT_EQ(service.stop(), 0);
    EXPECT_EQ(service.errors().find("refused"), std::string::npos) << service.errors();
}

TEST(ExitTest, BeforeBootTheWhitelistAdmitsAnExitingProcess) {
    test::reset_device();
    test::create_spool();
    for (int p = 0; p < kProcesses; ++p) {
        const test::Ran ran = test::run_program("send_while_exiting", {kThreads}, 1203);
        ASSERT_EQ(ran.err, "") << "process " << p;
        ASSERT_EQ(ran.exit_status, 0) << "process " << p;
    }
    const std::string log = test::read_file(test::device_path("logcat"));
    EXPECT_EQ(log.find("DENY"), std::string::npos) << log.substr(0, 2000);
}

}  // namespace
