/*
 * Runs the service as a child and gathers its two outputs into growing texts, which the waits and
 * getters look at without consuming. Everything is read through Stream::read_some, in short polls
 * under a deadline. Ending the service alternates between draining both pipes and checking for its
 * exit, then reads what is left. After that pid_ is -1, while the gathered texts stay available.
 */
#include "testing/service_process.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "testing/program.h"

namespace test {
namespace {

constexpr char kReadyLine[] = "velk-service: ready\n";

// Patience counted in time, not in reads: a service that writes one line at a time may need
// thousands of reads for a long burst.
class Deadline {
  public:
    // The 20 seconds run from construction, so each wait loop makes its own.
    Deadline() : end_(std::chrono::steady_clock::now() + std::chrono::seconds(20)) {}
    bool passed() const { return std::chrono::steady_clock::now() >= end_; }

  private:
    std::chrono::steady_clock::time_point end_;
};

// Only finished lines count: "a\nb" has one.
size_t count_lines(const std::string& text) {
    size_t lines = 0;
    for (const char c : text) lines += c == '\n';
    return lines;
}

// A service ended by SIGKILL (9) gives 128 + 9 = 137.
int exit_status(int wait_status) {
    return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
}

}  // namespace

// True means that more may still come, not that something arrived: a timeout or an interrupted
// call returns true as well. Callers that loop on it therefore need a bound of their own.
bool ServiceProcess::Stream::read_some(int timeout_ms) {
    if (ended) return false;
    pollfd p{fd, POLLIN, 0};
    const int polled = poll(&p, 1, timeout_ms);
    if (polled == 0 || (polled < 0 && errno == EINTR)) return true;
    char chunk[4096];
    const ssize_t n = polled > 0 ? read(fd, chunk, sizeof(chunk)) : -1;
    if (n > 0) {
        text.append(chunk, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
        // The end: the service closed the stream or ended. Reading on would only spin.
        ended = true;
    }
    return !ended;
}

// Never blocks: with a timeout of 0 it goes on until a round adds nothing to the text or the
// stream ends.
void ServiceProcess::Stream::read_available() {
    size_t before = 0;
    do {
        before = text.size();
    } while (read_some(0) && text.size() != before);
}

// |count| is the total since the service started, not the number of new lines. The result can be
// longer, or shorter if the stream ended or time ran out. An unfinished last line is left out:
// "a\nb\nc" gives "a" and "b".
std::vector<std::string> ServiceProcess::Stream::wait_for_lines(size_t count) {
    for (const Deadline deadline; count_lines(text) < count && !deadline.passed();) {
        if (!read_some(50)) break;
    }
    std::vector<std::string> lines;
    for (size_t start = 0; start < text.size();) {
        const size_t end = text.find('\n', start);
        if (end == std::string::npos) break;
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

ServiceProcess::ServiceProcess(const std::vector<std::string>& options, int closed) {
    const Spawned service = spawn_program("velk-service", options, -1, closed);
    pid_ = service.pid;
    out_.fd = service.out;
    err_.fd = service.err;
    if (pid_ < 0) return;
    for (const Deadline deadline; !ready_ && !deadline.passed() && err_.read_some(50);) {
        // The whole text is searched, not just the last chunk, as the line may arrive split over
        // two reads.
        ready_ = err_.text.find(kReadyLine) != std::string::npos;
    }
}

ServiceProcess::~ServiceProcess() {
    if (pid_ > 0 && kill(pid_, SIGKILL) == 0) {
        while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    if (out_.fd >= 0) close(out_.fd);
    if (err_.fd >= 0) close(err_.fd);
}

std::vector<std::string> ServiceProcess::wait_for_lines(size_t count) {
    return out_.wait_for_lines(count);
}

std::vector<std::string> ServiceProcess::wait_for_error_lines(size_t count) {
    return err_.wait_for_lines(count);
}

int ServiceProcess::stop() {
    return end(true);
}

int ServiceProcess::wait() {
    return end(false);
}

int ServiceProcess::end(bool terminate) {
    if (pid_ <= 0) return -1;
    if (terminate) kill(pid_, SIGTERM);
    int status = 0;
    for (const Deadline deadline;;) {
        // Read meanwhile: a service blocked on a full pipe would never end.
        out_.read_available();
        err_.read_available();
        // WNOHANG returns at once while the service runs, so the loop gets back to draining the
        // pipes.
        const pid_t waited = waitpid(pid_, &status, WNOHANG);
        if (waited == pid_) break;
        if (waited < 0 && errno != EINTR) {
            pid_ = -1;
            return -1;
        }
        // Past the deadline the loop still goes round until waitpid reaps the killed service,
        // whose status is then 137.
        if (deadline.passed()) kill(pid_, SIGKILL);
        usleep(10 * 1000);
    }
    // The ID may be reused once reaped. Clearing it keeps the destructor from signalling another
    // process and makes a second stop() or wait() return -1.
    pid_ = -1;
    // Whatever it still wrote is kept for output(), errors() and the waits for lines.
    for (Stream* stream : {&out_, &err_}) {
        // Needs a deadline even now, since a process that inherited the pipe could hold it open
        // after the service's end.
        for (const Deadline deadline; stream->read_some(50) && !deadline.passed();) {
        }
    }
    return exit_status(status);
}

const std::string& ServiceProcess::output() {
    out_.read_available();
    return out_.text;
}

const std::string& ServiceProcess::errors() {
    err_.read_available();
    return err_.text;
}

}  // namespace test
