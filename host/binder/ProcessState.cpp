// The process's binder state: made once, at the first use, when it opens the driver and maps
// the driver's space. Like the platform's, it gives up the whole process when either fails.
#include <android/log.h>
#include <binder/ProcessState.h>
#include <sys/mman.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "transport.h"

namespace android {
namespace {

// Never released: the state lasts as long as the process. Made under the driver's lock, which
// is held around a fork, so that a child never sees it half made.
std::atomic<ProcessState*> g_process{nullptr};

// What Android 9's process state maps of its driver, for the transactions that reach the
// process: 1 MiB less two 4 KiB pages.
constexpr size_t kDriverMapBytes = size_t{1024} * 1024 - size_t{2} * 4096;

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
    void* mapped = MAP_FAILED;
    if (host::transport::open_driver() >= 0) {
        // The host's driver has nothing to map, so its space is anonymous memory of the same
        // size, taken from the process's address space as the driver's is, and kept as long.
        mapped = mmap(nullptr, kDriverMapBytes, PROT_READ,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    }
    if (mapped == MAP_FAILED) {
        __android_log_write(ANDROID_LOG_FATAL, "ProcessState",
                            "Binder driver could not be opened.  Terminating.");
        abort();
    }
    driver_map_ = mapped;
}

ProcessState::~ProcessState() = default;

}  // namespace android
