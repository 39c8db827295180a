// A message after boot while no service manager runs: as on Android 9, whose
// defaultServiceManager() never answers empty, the send waits until one runs, and then goes
// through. A real child process sends; a real velk-service receives.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "fixture/device.h"
#include "fixture/service_process.h"
#include "velk.h"

namespace {

// One message sent from a fresh child process. What velk_send_message returned comes back on
// a pipe when it returns; the child is killed if it is still running when this goes.
class SendingChild {
  public:
    SendingChild(const char* feature, const char* detail, long value) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(fds[0]);
            const std::string result = std::to_string(velk_send_message(feature, detail, value));
            _exit(write(fds[1], result.data(), result.size()) == static_cast<ssize_t>(result.size())
                          ? 0
                          : 1);
        }
        close(fds[1]);
        if (pid_ > 0) {
            from_child_ = fds[0];
        } else {
            close(fds[0]);
        }
    }
    ~SendingChild() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (from_child_ >= 0) close(from_child_);
    }
    SendingChild(const SendingChild&) = delete;
    SendingChild& operator=(const SendingChild&) = delete;

    bool started() const { return from_child_ >= 0; }

    bool running() const {
        int status = 0;
        return pid_ > 0 && waitpid(pid_, &status, WNOHANG) == 0;
    }

    // What the send returned, once the child has ended; "" while it has not returned, after
    // waiting up to |timeout_ms| for it.
    std::string result_within(int timeout_ms) {
        if (pid_ <= 0) return result_;
        pollfd ready = {from_child_, POLLIN, 0};
        int polled;
        while ((polled = poll(&ready, 1, timeout_ms)) < 0 && errno == EINTR) {
        }
        if (polled <= 0) return "";
        char chunk[64];
        ssize_t n;
        while ((n = read(from_child_, chunk, sizeof(chunk))) > 0 || (n < 0 && errno == EINTR)) {
            if (n > 0) result_.append(chunk, static_cast<size_t>(n));
        }
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) result_ += " <child failed>";
        return result_;
    }

  private:
    pid_t pid_ = -1;
    int from_child_ = -1;
    std::string result_;
};

TEST(NoServiceManagerTest, AMessageAfterBootWaitsForTheServiceManagerThenGoesThrough) {
    test::reset_booted_device();
    // The service manager comes up with velk already registered in it, so that the waiting
    // caller's one lookup finds the service: velk-service registers while the manager runs,
    // and the manager's folder (the service's socket and lock inside) then moves aside until
    // the caller has waited.
    test::ServiceProcess service;
    ASSERT_TRUE(service.ready()) << service.errors();
    const std::string manager = test::device_path("binder");
    const std::string aside = test::device_path("binder.aside");
    ASSERT_EQ(rename(manager.c_str(), aside.c_str()), 0);

    SendingChild child("WAIT", "sent while no service manager ran", 28);
    ASSERT_TRUE(child.started());
    // Not a time limit: any answer at all while no service manager runs is wrong.
    EXPECT_EQ(child.result_within(3000), "");
    EXPECT_TRUE(child.running());

    ASSERT_EQ(rename(aside.c_str(), manager.c_str()), 0);
    // Bounded only so that a send that never returns fails here instead of hanging.
    EXPECT_EQ(child.result_within(60 * 1000), "0");
    EXPECT_EQ(service.stop(), 0) << service.errors();
    const std::vector<std::string> lines = service.wait_for_lines(2);
    ASSERT_EQ(lines.size(), 1U) << service.output();
    EXPECT_EQ(lines[0].rfind("{\"feature\":\"WAIT\",\"detail\":\"sent while no service manager "
                             "ran\",\"value\":28,",
                             0),
              0U)
            << lines[0];
}

}  // namespace
