#include "support/bare_routes.h"

#include <android/log.h>
#include <binder/IBinder.h>
#include <binder/IServiceManager.h>
#include <fcntl.h>
#include <linux/falloc.h>
#include <sys/file.h>
#include <sys/system_properties.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "spool/spool_path.h"

namespace bench {
namespace {

constexpr uid_t kSpoolUid = 1203;
constexpr size_t kMaxDetail = 4095;

}  // namespace

std::string detail_of(size_t detail_size) {
    return std::string(detail_size, 'd');
}

std::string spool_record(const std::string& detail) {
    return std::string(kFeature) + '\x1f' + detail + '\x1f' + std::to_string(kValue) + '\n';
}

int bare_spool_append(const char* record, size_t size) {
    if (getuid() != kSpoolUid) return -1;
    const int fd = open(VELK_SPOOL_PATH, O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) return -errno;
    int result = 0;
    if (flock(fd, LOCK_EX) != 0) result = -errno;
    // The room for the record, so that a full file system cannot tear it.
    if (result == 0) {
        const off_t end = lseek(fd, 0, SEEK_END);
        if (end >= 0 && fallocate(fd, FALLOC_FL_KEEP_SIZE, end, static_cast<off_t>(size)) != 0 &&
            errno == ENOSPC) {
            result = -ENOSPC;
        }
    }
    if (result == 0 && write(fd, record, size) < 0) result = -errno;
    if (flock(fd, LOCK_UN) != 0 && result == 0) result = -errno;
    close(fd);
    return result;
}

BareSend::BareSend(const char* feature, const char* detail, long value) : name_("velk") {
    data_.writeInterfaceToken(android::String16("com.quendar.android.velk.aidl.IVelkService"));
    data_.writeString16(android::String16(feature));
    data_.writeString16(android::String16(detail));
    data_.writeInt64(value);
}

int BareSend::send() const {
    const android::sp<android::IServiceManager> manager = android::defaultServiceManager();
    if (manager == nullptr) return -EFAULT;
    const android::sp<android::IBinder> service = manager->checkService(name_);
    if (service == nullptr) return -EFAULT;
    return service->transact(android::IBinder::FIRST_CALL_TRANSACTION, data_, nullptr,
                             android::IBinder::FLAG_ONEWAY);
}

int bare_message(const char* feature, const char* detail, const char* value) {
    char boot_completed[PROP_VALUE_MAX];
    __system_property_get("sys.boot_completed", boot_completed);
    if (strcmp(boot_completed, "1") == 0) {
        return BareSend(feature, detail, strtol(value, nullptr, 10)).send();
    }
    char record[sizeof(kFeature) + kMaxDetail + 24];
    size_t size = 0;
    for (const char* field : {feature, "\x1f", detail, "\x1f", value, "\n"}) {
        const size_t length = strlen(field);
        if (size + length > sizeof(record)) return -EINVAL;
        std::copy(field, field + length, record + size);
        size += length;
    }
    return bare_spool_append(record, size);
}

void bare_log_line(const char* format, ...) {
    char line[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    __android_log_write(ANDROID_LOG_ERROR, "VELK-LIB", line);
}

__attribute__((noinline)) void empty_call(int /*level*/, const char* /*format*/, ...) {
    // Kept as a real call: the compiler may not see that it does nothing.
    asm volatile("" ::: "memory");
}

}  // namespace bench
