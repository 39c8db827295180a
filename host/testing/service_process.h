// The host framework service (velk-service) as a real process, with its standard output and
// error on pipes. Every wait is bounded, so that a broken service fails a test instead of
// hanging it.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace test {

class ServiceProcess {
  public:
    // Starts velk-service with |options|, without the standard stream |closed| when that is 0, 1
    // or 2, and waits until it says that it is ready to receive, or ends. Without standard error
    // it cannot say so: ready() is false, and the caller waits for the service by other means.
    explicit ServiceProcess(const std::vector<std::string>& options = {}, int closed = -1);
    ~ServiceProcess();  // Kills it, if still running.
    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;

    bool ready() const { return ready_; }
    pid_t pid() const { return pid_; }  // -1 once it has ended

    // Waits until |count| lines have arrived on its standard output, or it closed it, and
    // returns all of them.
    std::vector<std::string> wait_for_lines(size_t count);
    // The same on its standard error, whose first line says that it is ready.
    std::vector<std::string> wait_for_error_lines(size_t count);

    // Sends SIGTERM and waits for the end. Both return its exit status, 128 + the signal that
    // ended it, or -1 when it had ended before.
    int stop();
    int wait();  // Waits for it to end by itself.

    const std::string& output();  // Its standard output so far; all of it once it ended.
    const std::string& errors();  // Its standard error so far.

  private:
    struct Stream {
        int fd = -1;
        std::string text;
        bool ended = false;
        // Reads what arrives within |timeout_ms|; false when nothing more will.
        bool read_some(int timeout_ms);
        void read_available();
        std::vector<std::string> wait_for_lines(size_t count);
    };

    int end(bool terminate);

    pid_t pid_ = -1;
    bool ready_ = false;
    Stream out_;
    Stream err_;
};

}  // namespace test
