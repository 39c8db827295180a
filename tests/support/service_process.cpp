#include "support/service_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace test {
namespace {

// Bounds every wait so that a broken service fails the test instead of hanging it.
constexpr int kPatienceMs = 20000;

size_t count_lines(const std::string& text) {
    size_t lines = 0;
    for (const char c : text) lines += c == '\n';
    return lines;
}

}  // namespace

std::string program_path(const char* name) {
    return std::string(VELK_PROGRAM_DIR) + "/" + name;
}

ServiceProcess::ServiceProcess(const std::vector<std::string>& options) {
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return;
    const std::string path = program_path("velk-service");
    pid_ = fork();
    if (pid_ == 0) {
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        std::vector<char*> argv{const_cast<char*>(path.c_str())};
        for (const std::string& option : options) argv.push_back(const_cast<char*>(option.c_str()));
        argv.push_back(nullptr);
        execv(path.c_str(), argv.data());
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    out_ = out[0];
    err_ = err[0];
    for (int waited = 0; waited < kPatienceMs && !ready_; waited += 50) {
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
    for (int waited = 0; waited < kPatienceMs && count_lines(output_) < count; waited += 50) {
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
