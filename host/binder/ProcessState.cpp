// The process's binder state: made once, at the first use, when it opens the driver. Like the
// platform's, it gives up the whole process when the driver cannot be opened.
#include <android/log.h>
#include <binder/ProcessState.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "transport.h"

namespace android {
namespace {

// Never released: the state lasts as long as the process. Made under the driver's lock, which
// is held around a fork, so that a child never sees it half made.
std::atomic<ProcessState*> g_process{nullptr};

}  // namespace

sp<ProcessState> ProcessState::self() {
    if (ProcessState* const made = g_process.load(std::memory_order_acquire)) return made;
    const std::lock_guard<std::mutex> lock(host::transport::driver_mutex());
    if (g_process.load(std::memory_order_relaxed) == nullptr) {
        ProcessState* const made = new ProcessState();
        made->incStrong(nullptr);
        g_process.store(made, std::memory_order_release);
    }
    return g_process.load(std::memory_order_relaxed);
}

sp<ProcessState> ProcessState::selfOrNull() {
    return g_process.load(std::memory_order_acquire);
}

ProcessState::ProcessState() {
    if (host::transport::open_driver() < 0) {
        __android_log_write(ANDROID_LOG_FATAL, "ProcessState",
                            "Binder driver could not be opened.  Terminating.");
        abort();
    }
}

ProcessState::~ProcessState() = default;

}  // namespace android
