#include "support/service_process.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "support/program.h"

namespace test {
namespace {

// Bounds every wait so that a broken service fails the test instead of hanging it.
constexpr int kPatienceMs = 20000;

// Patience counted in time, not in reads: a service that writes one line at a time may need
// thousands of reads for a long burst.
class Deadline {
  public:
    Deadline() : end_(std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatienceMs)) {}
    bool passed() const { return std::chrono::steady_clock::now() >= end_; }

  private:
    std::chrono::steady_clock::time_point end_;
};

size_t count_lines(const std::string& text) {
    size_t lines = 0;
    for (const char c : text) lines += c == '\n';
    return lines;
}

}  // namespace

ServiceProcess::ServiceProcess(const std::vector<std::string>& options) {
    const Spawned service = spawn_program("velk-service", options);
    pid_ = service.pid;
    out_ = service.out;
    err_ = service.err;
    if (pid_ < 0) return;
    for (const Deadline deadline; !deadline.passed() && !ready_;) {
        read_available(err_, &errors_, 50);
        ready_ = errors_.find("ready") != std::string::npos;
    }
}

ServiceProcess::~ServiceProcess() {
    stop();
    if (out_ >= 0) close(out_);
    if (err_ >= 0) close(err_);
}

void ServiceProcess::read_available(int fd, std::string* into, int timeout_ms) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return;
    char chunk[4096];
    const ssize_t n = read(fd, chunk, sizeof(chunk));
    if (n > 0) into->append(chunk, static_cast<size_t>(n));
}

std::vector<std::string> ServiceProcess::wait_for_lines(size_t count) {
    for (const Deadline deadline; !deadline.passed() && count_lines(output_) < count;) {
        read_available(out_, &output_, 50);
    }
    std::vector<std::string> lines;
    for (size_t start = 0; start < output_.size();) {
        const size_t end = output_.find('\n', start);
        if (end == std::string::npos) break;
        lines.push_back(output_.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

int ServiceProcess::stop() {
    if (pid_ <= 0) return -1;
    kill(pid_, SIGTERM);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    // Whatever it still wrote is kept for errors() and wait_for_lines().
    for (std::string* into : {&output_, &errors_}) {
        const int fd = into == &output_ ? out_ : err_;
        for (size_t before = ~size_t{0}; before != into->size();) {
            before = into->size();
            read_available(fd, into, 0);
        }
    }
    return status;
}

const std::string& ServiceProcess::errors() {
    read_available(err_, &errors_, 0);
    return errors_;
}

}  // namespace test
