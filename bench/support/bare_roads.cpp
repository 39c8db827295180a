/*
 * Makes by hand the platform calls behind one message or one log line, as a floor to time other
 * code against. What can be built ahead stays out of the timed part: spool_record makes the bytes
 * that bare_spool_append writes, and the BareSend constructor fills the parcel that send() hands
 * to the binder after one lookup.
 */
#include "support/bare_roads.h"

#include <android/log.h>
#include <binder/IBinder.h>
#include <binder/IServiceManager.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>

#include "fixture/device.h"

namespace bench {

std::string detail_of(size_t detail_size) {
    return std::string(detail_size, 'd');
}

std::string spool_record(const std::string& detail) {
    return std::string(kFeature) + '\x1f' + detail + '\x1f' + std::to_string(kValue) + '\n';
}

int bare_spool_append(const std::string& record) {
    static const std::string path = test::spool_path();
    // Nothing depends on the ID; it is read for the cost of the call.
    volatile uid_t uid = getuid();
    (void)uid;
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) return -errno;
    int result = 0;
    if (flock(fd, LOCK_EX) != 0) result = -errno;
    if (result == 0 && write(fd, record.data(), record.size()) < 0) result = -errno;
    // The first error wins: a failed write is not hidden by what the unlock returns.
    if (flock(fd, LOCK_UN) != 0 && result == 0) result = -errno;
    close(fd);
    return result;
}

BareSend::BareSend(const std::string& detail) : name_("velk") {
    data_.writeInterfaceToken(android::String16("com.quendar.android.velk.aidl.IVelkService"));
    data_.writeString16(android::String16(kFeature));
    data_.writeString16(android::String16(detail.data(), detail.size()));
    data_.writeInt64(kValue);
}

int BareSend::send() const {
    const android::sp<android::IServiceManager> manager = android::defaultServiceManager();
    if (manager == nullptr) return -EFAULT;
    // checkService answers at once, where getService would wait for the service to appear.
    const android::sp<android::IBinder> service = manager->checkService(name_);
    if (service == nullptr) return -EFAULT;
    service->transact(android::IBinder::FIRST_CALL_TRANSACTION, data_, nullptr,
                      android::IBinder::FLAG_ONEWAY);
    return 0;
}

void bare_log_line(const char* format, ...) {
    char line[1024];
    va_list args;
    va_start(args, format);
    // Longer text is cut to 1023 characters and a terminator.
    vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    __android_log_write(ANDROID_LOG_ERROR, "VELK-LIB", line);
}

__attribute__((noinline)) void empty_call(int /*level*/, const char* /*format*/, ...) {
    // Kept as a real call: the compiler may not see that it does nothing.
    asm volatile("" ::: "memory");
}

}  // namespace bench
