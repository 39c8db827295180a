#include "helpers/fault_plan.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>

// The C library's own functions, as the linker's --wrap names them.
extern "C" {
int __real_open(const char* path, int flags, ...);
int __real_open64(const char* path, int flags, ...);
void* __real_malloc(size_t size);
void __real_free(void* block);
int __real_flock(int fd, int operation);
ssize_t __real_write(int fd, const void* bytes, size_t size);
int __real_close(int fd);
int __real_fcntl(int fd, int command, ...);
off_t __real_lseek(int fd, off_t offset, int whence);
off64_t __real_lseek64(int fd, off64_t offset, int whence);
int __real_fallocate(int fd, int mode, off_t offset, off_t length);
int __real_fallocate64(int fd, int mode, off64_t offset, off64_t length);
}

namespace test {
namespace {

constexpr size_t kMaxTracked = 16;

// Plain storage written only while disarmed; the armed flag publishes it.
Fault g_faults[kMaxFaults];
size_t g_fault_count = 0;
std::atomic<bool> g_armed{false};

// Indexed by the value of Call, so a new enumerator needs kCallKinds raised with it. g_hits is
// indexed by position in the plan instead.
std::atomic<int> g_made[kCallKinds];
std::atomic<int> g_faulted[kCallKinds];
std::atomic<int> g_hits[kMaxFaults];
std::atomic<long> g_blocks{0};
std::atomic<int> g_opened{0};
std::atomic<int> g_closed{0};
int g_open_fds[kMaxTracked];
std::atomic<size_t> g_open_fd_count{0};

// The fault that this occurrence of |call| meets, if any; counts the call either way.
const Fault* next(Call call) {
    if (!g_armed.load()) return nullptr;
    const int index = static_cast<int>(call);
    // fetch_add returns the old value; adding 1 makes the first call occurrence 1, the base that
    // Fault::first uses.
    const int occurrence = g_made[index].fetch_add(1) + 1;
    for (size_t i = 0; i < g_fault_count; ++i) {
        const Fault& fault = g_faults[i];
        if (fault.call != call || occurrence < fault.first) continue;
        // With first 3 and times 2, occurrences 3 and 4 are hit, while 5 is passed over because 5
        // - 3 is no longer below 2.
        if (fault.times != kAlways && occurrence - fault.first >= fault.times) continue;
        g_faulted[index].fetch_add(1);
        g_hits[i].fetch_add(1);
        // Returning here lets the earliest matching entry win, so a call is never charged to two
        // faults.
        return &fault;
    }
    return nullptr;
}

int fail(const Fault& fault) {
    errno = fault.error;
    return -1;
}

void track_open(int fd) {
    if (fd < 0 || !g_armed.load()) return;
    g_opened.fetch_add(1);
    const size_t slot = g_open_fd_count.fetch_add(1);
    // The count goes on rising past kMaxTracked, so the slot is checked before the array is
    // written.
    if (slot < kMaxTracked) g_open_fds[slot] = fd;
}

void track_close(int fd) {
    if (!g_armed.load()) return;
    const size_t tracked = g_open_fd_count.load();
    for (size_t i = 0; i < tracked && i < kMaxTracked; ++i) {
        if (g_open_fds[i] == fd) {
            // Clearing the slot makes one open match at most one close, even when the kernel hands
            // out the same number again.
            g_open_fds[i] = -1;
            g_closed.fetch_add(1);
            return;
        }
    }
}

// An open by |real|, its mode taken from |args| when |flags| say there is one: failed when the
// plan says so, else made and tracked.
int planned_open(int (*real)(const char*, int, ...), const char* path, int flags, va_list args) {
    const mode_t mode =
            (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(args, int)) : 0;
    if (const Fault* fault = next(Call::kOpen)) return fail(*fault);
    const int fd = real(path, flags, mode);
    // A real open that failed gives a negative descriptor, which track_open ignores, so only
    // successful opens are counted.
    track_open(fd);
    return fd;
}

}  // namespace

void arm(const std::vector<Fault>& faults) {
    // Disarming comes first and arming last, because the plan is plain memory that next() reads
    // only after seeing the flag set.
    g_armed.store(false);
    g_fault_count = 0;
    for (const Fault& fault : faults) {
        // Too long a plan stops the test program instead of silently losing its last faults.
        if (g_fault_count == kMaxFaults) abort();
        g_faults[g_fault_count++] = fault;
    }
    for (int i = 0; i < kCallKinds; ++i) {
        g_made[i].store(0);
        g_faulted[i].store(0);
    }
    for (std::atomic<int>& hits : g_hits) hits.store(0);
    g_blocks.store(0);
    g_opened.store(0);
    g_closed.store(0);
    g_open_fd_count.store(0);
    g_armed.store(true);
}

void disarm() {
    // Only the flag changes, so counts() still reports the finished run until the next arm().
    g_armed.store(false);
}

// For example, "write" with times 2 and first 3 reads "write, 2x from occurrence 3".
std::string describe_run(const char* what, int times, int first) {
    return std::string(what) + ", " +
           (times == kAlways ? "from then on" : std::to_string(times) + "x") + " from occurrence " +
           std::to_string(first);
}

// Each counter is loaded separately, so the figures agree with one another only when no other
// thread is making wrapped calls.
CallCounts counts() {
    CallCounts c{};
    for (int i = 0; i < kCallKinds; ++i) {
        c.made[i] = g_made[i].load();
        c.faulted[i] = g_faulted[i].load();
    }
    for (size_t i = 0; i < kMaxFaults; ++i) c.hits[i] = g_hits[i].load();
    c.blocks_left = g_blocks.load();
    c.opened = g_opened.load();
    c.closed = g_closed.load();
    return c;
}

}  // namespace test

using test::Call;
using test::Effect;

extern "C" int __wrap_open(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const int fd = test::planned_open(__real_open, path, flags, args);
    va_end(args);
    return fd;
}

// The same call under its large-file name, in case a build refers to it so.
extern "C" int __wrap_open64(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const int fd = test::planned_open(__real_open64, path, flags, args);
    va_end(args);
    return fd;
}

extern "C" void* __wrap_malloc(size_t size) {
    // The effect isn't consulted here: whatever it says, a matching fault gives null with errno
    // set.
    if (const test::Fault* fault = test::next(Call::kMalloc)) {
        errno = fault->error;
        return nullptr;
    }
    void* const block = __real_malloc(size);
    if (block != nullptr && test::g_armed.load()) test::g_blocks.fetch_add(1);
    return block;
}

extern "C" void __wrap_free(void* block) {
    if (block != nullptr && test::g_armed.load()) test::g_blocks.fetch_sub(1);
    __real_free(block);
}

extern "C" int __wrap_flock(int fd, int operation) {
    // LOCK_UN is tested as a bit, so LOCK_UN | LOCK_NB still counts as an unlock. Any other
    // operation, a shared lock included, counts as kFlockLock.
    const Call call = (operation & LOCK_UN) != 0 ? Call::kFlockUnlock : Call::kFlockLock;
    if (const test::Fault* fault = test::next(call)) return test::fail(*fault);
    return __real_flock(fd, operation);
}

extern "C" ssize_t __wrap_write(int fd, const void* bytes, size_t size) {
    if (const test::Fault* fault = test::next(Call::kWrite)) {
        switch (fault->effect) {
            case Effect::kFail:
            case Effect::kLimit: return test::fail(*fault);
            case Effect::kNothing: return 0;
            case Effect::kShort:
                return __real_write(fd, bytes, size < fault->bytes ? size : fault->bytes);
        }
    }
    return __real_write(fd, bytes, size);
}

extern "C" int __wrap_close(int fd) {
    // Tracked before the real close, since afterwards another thread's open could be given the
    // same number. A close that the plan fails still counts as closed.
    test::track_close(fd);
    const test::Fault* fault = test::next(Call::kClose);
    // The kernel lets go of the descriptor before it reports a failing close.
    const int result = __real_close(fd);
    // errno is set after the real close, which could otherwise overwrite the planned value.
    if (fault != nullptr) return test::fail(*fault);
    return result;
}

extern "C" int __wrap_fcntl(int fd, int command, ...) {
    va_list args;
    va_start(args, command);
    void* const argument = va_arg(args, void*);
    va_end(args);
    // The command plays no part in the choice, so occurrences are numbered across all fcntl
    // commands together.
    if (const test::Fault* fault = test::next(Call::kFcntl)) return test::fail(*fault);
    return __real_fcntl(fd, command, argument);
}

extern "C" off_t __wrap_lseek(int fd, off_t offset, int whence) {
    if (const test::Fault* fault = test::next(Call::kLseek)) return test::fail(*fault);
    return __real_lseek(fd, offset, whence);
}

// Shares kLseek with the other name, so a plan's occurrence numbers run across both.
extern "C" off64_t __wrap_lseek64(int fd, off64_t offset, int whence) {
    if (const test::Fault* fault = test::next(Call::kLseek)) return test::fail(*fault);
    return __real_lseek64(fd, offset, whence);
}

extern "C" int __wrap_fallocate(int fd, int mode, off_t offset, off_t length) {
    if (const test::Fault* fault = test::next(Call::kFallocate)) return test::fail(*fault);
    return __real_fallocate(fd, mode, offset, length);
}

// Both names count as kFallocate, whichever one a build refers to.
extern "C" int __wrap_fallocate64(int fd, int mode, off64_t offset, off64_t length) {
    if (const test::Fault* fault = test::next(Call::kFallocate)) return test::fail(*fault);
    return __real_fallocate64(fd, mode, offset, length);
}

namespace {

// The C library's definition of |name|, which the definitions below hide from the rest of the
// program.
template <typename Function>
Function next_definition(const char* name) {
    // RTLD_NEXT starts the search after this object; an ordinary lookup could find the definition
    // below and make it call itself.
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

// A sanitizer's runtime asks for other limits while it starts, before instrumented code may
// run: so this function is not instrumented, and it calls nothing else until the library asks
// for the file-size limit. The limits come from the kernel itself, without a look-up of the C
// library's definition.
#if defined(__has_attribute)
#if __has_attribute(disable_sanitizer_instrumentation)
#define VELK_UNINSTRUMENTED __attribute__((disable_sanitizer_instrumentation))
#endif
#endif
#ifndef VELK_UNINSTRUMENTED
#define VELK_UNINSTRUMENTED
#endif

extern "C" VELK_UNINSTRUMENTED int getrlimit(int resource, rlimit* limit) {
    if (resource == RLIMIT_FSIZE) {
        if (const test::Fault* fault = test::next(Call::kGetrlimit)) {
            if (fault->effect != Effect::kLimit) return test::fail(*fault);
            limit->rlim_cur = fault->bytes;
            limit->rlim_max = RLIM_INFINITY;
            return 0;
        }
    }
    return static_cast<int>(syscall(SYS_prlimit64, 0, resource, nullptr, limit));
}

extern "C" int socket(int domain, int type, int protocol) {
    using Socket = int (*)(int, int, int);
    // Looked up once, on the first call, and kept; initialization of a local static is
    // thread-safe.
    static const Socket real = next_definition<Socket>("socket");
    if (const test::Fault* fault = test::next(Call::kSocket)) return test::fail(*fault);
    return real(domain, type, protocol);
}

extern "C" int connect(int fd, const sockaddr* address, socklen_t size) {
    using Connect = int (*)(int, const sockaddr*, socklen_t);
    static const Connect real = next_definition<Connect>("connect");
    if (const test::Fault* fault = test::next(Call::kConnect)) return test::fail(*fault);
    return real(fd, address, size);
}

extern "C" ssize_t sendmsg(int fd, const msghdr* message, int flags) {
    using Sendmsg = ssize_t (*)(int, const msghdr*, int);
    static const Sendmsg real = next_definition<Sendmsg>("sendmsg");
    // A planned failure returns before the real call, so nothing of the message is sent.
    if (const test::Fault* fault = test::next(Call::kSendmsg)) return test::fail(*fault);
    return real(fd, message, flags);
}
