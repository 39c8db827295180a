// A child forked while a thread of its parent makes the process's first after-boot call, which
// is when the process makes its service manager, its binder driver and its link to the
// service: every lock of those must be free in the child, or it waits for ever. So must the
// guard of anything made at a first call (the service's name, say), which a child forked while
// it is half made finds taken. Only forked children send, so that each starts from the state
// of a process that never sent.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "fixture/device.h"
#include "fixture/service_process.h"
#include "helpers/allocation_hook.h"
#include "helpers/child.h"
#include "velk.h"

namespace {

// Most steps of the first call, the making of the name among them, are over in well under a
// microsecond, too soon for a fork to land inside one but by chance. So the thread that makes
// it waits a while at every heap allocation, which each thing made there takes (a String16
// keeps its units on the heap), and the children are forked a little apart, some inside each
// wait.
thread_local bool t_slowed = false;
std::atomic<int> g_waits{0};

void wait_if_slowed() {
    if (!t_slowed) return;
    g_waits.fetch_add(1, std::memory_order_relaxed);
    timespec pause = {0, 200 * 1000};
    while (nanosleep(&pause, &pause) != 0) {
    }
}

constexpr size_t kMaxChildren = 1000;

// Forks children while a thread of this process makes its first after-boot call, at least
// |count| and until that call is done (at most kMaxChildren), 100 us apart; each child sends
// one message. Tells how many children did not end by the deadline (they are then killed) and
// how many failed.
std::string fork_during_the_first_call(int count) {
    // Detached, so that no child, which has not got it, counts it as a thread never joined.
    std::atomic<bool> first_done{false};
    g_waits = 0;
    test::set_allocation_hook(wait_if_slowed);
    std::thread([&first_done] {
        t_slowed = true;
        velk_send_message("FRST", "the process's first call", 0);
        first_done = true;
    }).detach();
    std::vector<pid_t> children;
    while (children.size() < static_cast<size_t>(count) ||
           (!first_done.load() && children.size() < kMaxChildren)) {
        const pid_t child = fork();
        if (child == 0) _exit(velk_send_message("CHLD", "forked meanwhile", 0) == 0 ? 0 : 1);
        if (child > 0) children.push_back(child);
        usleep(100);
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
    // A first call that never waited (its allocations not reached after all) would let a
    // half-made name pass unseen.
    const std::string slowed = g_waits.load() > 0 ? "" : ", first call not slowed";
    return "hung " + std::to_string(children.size()) + ", failed " + std::to_string(failed) +
           slowed;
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
