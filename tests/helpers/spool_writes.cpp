/*
 * Replaces write() for the whole program. Calls pass through to the next definition until arm()
 * has recorded the spool's device and inode; from then on a write to that file is shortened,
 * either every time or once, followed by a wait on a pipe.
 */
#include "helpers/spool_writes.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "fixture/device.h"

namespace {

// Set before the writers start, read by every write after.
struct Cut {
    dev_t device;
    ino_t inode;
    size_t bytes;
    bool hold;
    int reached;
    int release;
};
Cut g_cut;
std::atomic<bool> g_armed{false};

using Write = ssize_t (*)(int, const void*, size_t);

Write real_write() {
    static const auto real = reinterpret_cast<Write>(dlsym(RTLD_NEXT, "write"));
    return real;
}

void arm(size_t bytes, bool hold, int reached, int release) {
    struct stat spool {};
    if (stat(test::spool_path().c_str(), &spool) != 0) abort();
    real_write();  // looked up now, not in the middle of a writer's record
    g_cut = {spool.st_dev, spool.st_ino, bytes, hold, reached, release};
    // Stored last, so that a thread that loads true also sees the finished g_cut.
    g_armed.store(true);
}

bool is_spool(int fd) {
    struct stat file {};
    return fstat(fd, &file) == 0 && file.st_dev == g_cut.device && file.st_ino == g_cut.inode;
}

}  // namespace

namespace test {

void cut_spool_writes(size_t bytes) {
    arm(bytes, false, -1, -1);
}

void hold_next_spool_write(size_t bytes, int reached, int release) {
    arm(bytes, true, reached, release);
}

}  // namespace test

extern "C" ssize_t write(int fd, const void* bytes, size_t size) {
    if (!g_armed.load() || !is_spool(fd)) return real_write()(fd, bytes, size);
    const bool hold = g_cut.hold;
    if (hold) g_armed.store(false);
    // With a cut of 10, a 30-byte record returns 10 and leaves the caller 20 to send; a 6-byte one
    // goes out whole.
    const ssize_t written = real_write()(fd, bytes, size < g_cut.bytes ? size : g_cut.bytes);
    if (hold) {
        const int saved = errno;
        const char byte = 1;
        if (real_write()(g_cut.reached, &byte, 1) != 1) abort();
        char answer = 0;
        // End of file gives 0 and ends the wait too; only an interrupted read is repeated.
        while (read(g_cut.release, &answer, 1) < 0 && errno == EINTR) {
        }
        errno = saved;
    }
    return written;
}
