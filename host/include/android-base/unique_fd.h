// Host stand-in for the platform base library's descriptor owner, as Android 9 has it: owns one
// descriptor (-1 when none), closes it when reset or destroyed, and leaves errno as it found it,
// so a caller can still read the errno of the call that failed after its owner is gone.
#pragma once

#include <errno.h>
#include <unistd.h>

namespace android {
namespace base {

struct DefaultCloser {
    // close is never retried: on EINTR the descriptor is already gone.
    static void Close(int fd) { ::close(fd); }
};

template <typename Closer>
class unique_fd_impl final {
  public:
    unique_fd_impl() {}
    explicit unique_fd_impl(int fd) { reset(fd); }
    ~unique_fd_impl() { reset(); }

    unique_fd_impl(unique_fd_impl&& other) { reset(other.release()); }
    unique_fd_impl& operator=(unique_fd_impl&& other) {
        reset(other.release());
        return *this;
    }
    unique_fd_impl(const unique_fd_impl&) = delete;
    unique_fd_impl& operator=(const unique_fd_impl&) = delete;

    void reset(int new_value = -1) {
        const int saved_errno = errno;
        if (value_ != -1) Closer::Close(value_);
        value_ = new_value;
        errno = saved_errno;
    }

    int get() const { return value_; }
    // Implicit, as the platform's is.
    operator int() const { return get(); }  // NOLINT(google-explicit-constructor)

    bool operator>=(int value) const { return get() >= value; }
    bool operator<(int value) const { return get() < value; }

    [[nodiscard]] int release() {
        const int fd = value_;
        value_ = -1;
        return fd;
    }

  private:
    int value_ = -1;
};

using unique_fd = unique_fd_impl<DefaultCloser>;

}  // namespace base
}  // namespace android
