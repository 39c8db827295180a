// Drives android::base::unique_fd through what the project's code relies on and prints what a
// caller sees: which descriptors are still open, the value it holds, and errno after a close.
// Built twice, once on the host stand-in and once on the platform's own header: the two outputs
// must be equal.
#include <android-base/unique_fd.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

namespace {

using android::base::unique_fd;

bool is_open(int fd) {
    return fcntl(fd, F_GETFD) != -1;
}

int open_null() {
    return open("/dev/null", O_RDONLY | O_CLOEXEC);
}

void print(const char* step, int fd, bool open) {
    printf("%s: %s\n", step, fd < 0 ? "none" : open ? "open" : "closed");
}

}  // namespace

int main() {
    {
        const unique_fd empty;
        printf("default holds %d, below zero %d\n", empty.get(), empty < 0 ? 1 : 0);
    }
    int raw = open_null();
    {
        const unique_fd owner(raw);
        printf("holds what it was given %d, at least zero %d\n", owner.get() == raw ? 1 : 0,
               owner >= 0 ? 1 : 0);
    }
    print("destroyed", raw, is_open(raw));

    raw = open_null();
    unique_fd owner(raw);
    const int next = open_null();
    errno = EPERM;
    owner.reset(next);
    const bool kept = errno == EPERM;
    print("replaced by reset", raw, is_open(raw));
    printf("errno kept across reset's close: %d\n", kept ? 1 : 0);
    printf("holds the new one %d\n", owner.get() == next ? 1 : 0);

    unique_fd moved(std::move(owner));
    printf("moved from holds %d, moved to holds the new one %d\n", owner.get(),
           moved.get() == next ? 1 : 0);

    const int released = moved.release();
    printf("released holds %d\n", moved.get());
    print("released, still open", released, is_open(released));
    close(released);

    raw = open_null();
    owner.reset(raw);
    errno = ENOENT;
    owner.reset();
    const bool kept_again = errno == ENOENT;
    print("reset to none", raw, is_open(raw));
    printf("errno kept across reset(): %d, holds %d\n", kept_again ? 1 : 0, owner.get());
    return 0;
}
