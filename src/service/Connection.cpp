#include "service/Connection.h"

#include <binder/IServiceManager.h>
#include <binder/ProcessState.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <utils/String16.h>

#include <cerrno>
#include <cstring>

#include "logging/log_channel.h"
#include "service/status_name.h"
#include "service/whole_character_length.h"
#include "service/widen_ascii.h"
#include "velk.h"

namespace velk {
namespace {

// Every message looks the service up by this name, so it is converted once, at load, and only
// read afterwards. It is never destroyed: a thread of the caller may still be sending while the
// process runs its exit-time destructors. Nor is it made at a first lookup: a child forked
// while a thread of its parent made it would wait for ever on the half-made name.
const android::String16& kServiceName = *new android::String16("velk");

// What the platform's binder maps of its driver at the process's first use: 1 MiB less two
// 4 KiB pages.
constexpr size_t kDriverMapBytes = size_t{1024} * 1024 - size_t{2} * 4096;

constexpr size_t kFeatureBytes = 4;
constexpr size_t kMaxDetailBytes = 700;

// At most |kMaxBytes| of |text|, never read past. Only a text that reaches the bound may have
// been cut; a shorter one is converted as it stands, whatever its bytes. An ASCII text takes
// the road that is cheap on a device (widen_ascii.h); both give the same units.
template <size_t kMaxBytes>
android::String16 bounded_utf16(const char* text) {
    const size_t size = strnlen(text, kMaxBytes);
    char16_t units[kMaxBytes];
    if (widen_ascii(text, size, units)) return android::String16(units, size);
    return android::String16(text, size == kMaxBytes ? whole_character_length(text, size) : size);
}

// The status's name where the platform has one, its number always.
void log_refused_send(android::status_t status) {
    const char* const name = status_name(status);
    if (name != nullptr) {
        VELK_LOG(log::kError, "Unable to send message: %s (%d)", name, static_cast<int>(status));
    } else {
        VELK_LOG(log::kError, "Unable to send message: status %d", static_cast<int>(status));
    }
}

}  // namespace

Connection::Connection() : service_(bindService()) {}

Connection::~Connection() = default;

android::sp<IVelkService> Connection::bindService() {
    const android::sp<android::IServiceManager> manager = android::defaultServiceManager();
    if (manager == nullptr) {
        // The one line of the library under the client's own tag.
        velk_log_write(log::kError, "Unable to access defaultServiceManager");
        return nullptr;
    }
    // checkService, not getService: a message never waits for the service to appear.
    const android::sp<android::IBinder> binder = manager->checkService(kServiceName);
    if (binder == nullptr) return nullptr;
    return IVelkService::asInterface(binder);
}

int Connection::binderStartError() {
    if (android::ProcessState::selfOrNull() != nullptr) return 0;
    // The driver will take the lowest free descriptor, as this does. Another thread may take
    // it meanwhile; nothing short of opening the driver itself could rule that out.
    const int probe = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (probe < 0) {
        const int error = errno;
        // Any other failure says nothing about descriptors: the driver is left to try.
        if (error == EMFILE || error == ENFILE) return error;
    } else {
        close(probe);
    }
    // Nor may the driver's mapping fail: an address-space limit counts every mapping, even one
    // that no page backs and nothing may touch, so this one takes what the driver's would.
    void* const room = mmap(nullptr, kDriverMapBytes, PROT_NONE,
                            MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (room == MAP_FAILED) return errno;
    munmap(room, kDriverMapBytes);
    return 0;
}

bool Connection::isConnected() const {
    return service_ != nullptr;
}

android::status_t Connection::send(const char* feature, const char* detail, long value) const {
    const android::String16 feature16 = bounded_utf16<kFeatureBytes>(feature);
    const android::String16 detail16 = bounded_utf16<kMaxDetailBytes>(detail);
    const int64_t value64 = value;
    const android::status_t status = service_->SendMessage(&feature16, &detail16, &value64);
    if (status != android::OK) log_refused_send(status);
    return status;
}

}  // namespace velk
