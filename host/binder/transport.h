// What the service manager and the serving loop of the host binder share. Not installed.
#pragma once

#include <binder/IBinder.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace host::internal {

// Each datagram is this header followed by the parcel's bytes, in the sender's byte order.
struct TransactionHeader {
    uint32_t code;
    uint32_t flags;
};

class UniqueFd {
  public:
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() {
        // Never retried: after EINTR the descriptor is already gone.
        if (fd_ >= 0) ::close(fd_);
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }

  private:
    const int fd_;
};

struct RegisteredService {
    android::sp<android::IBinder> binder;
    // Shared with the serving loop, so that a service removed while it is being polled keeps
    // its descriptor until the loop lets go of it.
    std::shared_ptr<const UniqueFd> socket;
};

std::vector<RegisteredService> registered_services();

// Tells the serving loop that the set of services changed.
void wake_thread_pool();

}  // namespace host::internal
