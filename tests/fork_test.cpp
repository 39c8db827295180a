// A child forked while a thread of its parent makes the process's first after-boot call, which
// is when the process makes its service manager, its binder driver and its link to the
// service: every lock of those must be free in the child, or it waits for ever. Only forked
// children send, so that each starts from the state of a process that never sent.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "fixture/device.h"
#include "fixture/service_process.h"
#include "helpers/child.h"
#include "velk.h"

namespace {

// Forks |count| children while a thread of this process makes its first after-boot call; each
// child sends one message. Tells how many children did not end by the deadline (they are then
// killed) and how many failed.
std::string fork_during_the_first_call(int count) {
    // Detached, so that no child, which has not got it, counts it as a thread never joined.
    std::atomic<bool> first_done{false};
    std::thread([&first_done] {
        velk_send_message("FRST", "the process's first call", 0);
        first_done = true;
    }).detach();
    std::vector<pid_t> children;
    while (children.size() < static_cast<size_t>(count)) {
        const pid_t child = fork();
        if (child == 0) _exit(velk_send_message("CHLD", "forked meanwhile", 0) == 0 ? 0 : 1);
        if (child > 0) children.push_back(child);
    }
    while (!first_done.load()) std::this_thread::yield();
    int failed = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!children.empty() && std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        const pid_t ended = waitpid(-1, &status, WNOHANG);
        if (ended <= 0) {
            usleep(1000);
            continue;
        }
        children.erase(std::remove(children.begin(), children.end(), ended), children.end());
        failed += !WIFEXITED(status) || WEXITSTATUS(status) != 0;
    }
    for (const pid_t child : children) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    }
    return "hung " + std::to_string(children.size()) + ", failed " + std::to_string(failed);
}

TEST(ForkTest, AChildForkedDuringItsParentsFirstCallStillSends) {
    test::reset_booted_device();
    test::ServiceProcess service({"--drop"});
    ASSERT_TRUE(service.ready()) << service.errors();
    // Each round is a fresh process, whose first call has not been made yet.
    constexpr int kRounds = 100, kChildren = 24;
    for (int round = 0; round < kRounds; ++round) {
        ASSERT_EQ(test::in_child([] { return fork_during_the_first_call(kChildren); }),
                  "hung 0, failed 0")
                << "round " << round;
    }
}

}  // namespace
