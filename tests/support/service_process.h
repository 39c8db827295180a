// The host framework service (velk-service) as a real process of the test.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace test {

class ServiceProcess {
  public:
    // Starts velk-service with |options| and waits until it is ready to receive.
    explicit ServiceProcess(const std::vector<std::string>& options = {});
    ~ServiceProcess();  // Stops it, if still running.
    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;

    bool ready() const { return ready_; }
    pid_t pid() const { return pid_; }

    // Waits until |count| lines have arrived on its standard output and returns all of them.
    std::vector<std::string> wait_for_lines(size_t count);

    // Sends SIGTERM, waits for the exit and returns the wait status.
    int stop();

    const std::string& errors();  // Its standard error so far.

  private:
    void read_available(int fd, std::string* into, int timeout_ms);

    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    bool ready_ = false;
    std::string output_;
    std::string errors_;
};

}  // namespace test
