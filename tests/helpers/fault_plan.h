// Makes chosen C library calls fail, in tests only. A test program that links this is linked
// with -Wl,--wrap for the library's own calls (open to fallocate below), so every reference to them
// in the program's own objects, the library's among them, reaches a wrapper here. getrlimit and
// the socket calls of the host's binder driver, a shared library, are interposed by name
// instead. While no
// plan is armed each goes straight to the C library; an armed plan counts the calls of each
// kind and turns the chosen ones into faults.
#pragma once

#include <sys/types.h>

#include <climits>
#include <cstddef>
#include <string>
#include <vector>

namespace test {

enum class Call {
    kOpen,
    kMalloc,
    kFlockLock,    // flock with LOCK_EX
    kFlockUnlock,  // flock with LOCK_UN
    kWrite,
    kClose,
    kFcntl,
    kLseek,
    kFallocate,
    kGetrlimit,  // of RLIMIT_FSIZE
    kSocket,     // the binder driver's
    kConnect,    // the binder driver's
    kSendmsg,    // the binder driver's
};
constexpr int kCallKinds = 13;

enum class Effect {
    kFail,     // -1 (null for malloc) with |error| in errno; close really closes first
    kShort,    // write: at most |bytes| of what was asked
    kNothing,  // write: 0, no byte taken
    kLimit,    // getrlimit: a soft limit of |bytes|, the hard one unlimited
};

constexpr int kAlways = INT_MAX;
constexpr size_t kMaxFaults = 8;  // in one plan

struct Fault {
    Call call;
    Effect effect;
    int error = 0;     // kFail
    size_t bytes = 0;  // kShort, kLimit
    int first = 1;     // the first occurrence hit, counted from 1 since the plan was armed
    int times = 1;     // how many occurrences in a row are hit; kAlways: every later one
};

// Arms |faults| (at most kMaxFaults; the first that matches a call wins) and starts counting from
// zero. Not for use while other threads make the wrapped calls.
void arm(const std::vector<Fault>& faults);
void disarm();

// How one run of a fault table reads in a failure's trace: the row, how many occurrences in a
// row fail (|times|, or kAlways) and the first one that does.
std::string describe_run(const char* what, int times, int first);

struct CallCounts {
    int made[kCallKinds];     // calls that reached the wrapper while armed
    int faulted[kCallKinds];  // of those, the ones turned into faults
    long blocks_left;         // blocks malloc'ed and not freed while armed
    int hits[kMaxFaults];     // per fault of the plan, in the order given: occurrences hit
    int opened;               // descriptors that open really returned
    int closed;               // of those, the ones passed to close
};
CallCounts counts();

inline int made(const CallCounts& c, Call call) {
    return c.made[static_cast<int>(call)];
}
inline int faulted(const CallCounts& c, Call call) {
    return c.faulted[static_cast<int>(call)];
}

}  // namespace test
