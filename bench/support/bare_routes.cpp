/*
 * Carries one message by hand, either appended to the spool file before boot or sent to the
 * service through the binder after it. bare_message picks the route from "sys.boot_completed"; the
 * whole_job functions take one route each and return -EBUSY in the other state. Both spool routes
 * end in append_record, which holds the file lock from the reservation to the end of the write.
 * BareSend keeps its parcel for repeated sends, whereas whole_job_send converts and builds
 * everything anew except the service name and the descriptor.
 */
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
// In bytes. whole_job_spool_message cuts the feature as well as the detail to this length.
constexpr size_t kMaxDetail = 4095;
constexpr size_t kMaxValueText = 20;  // "-9223372036854775808"

// open, flock, the reservation of |size| bytes (lseek, fallocate), write, flock and close.
int append_record(const char* record, size_t size) {
    // Without O_CREAT a missing spool file is an error (-ENOENT), not a new file.
    const int fd = open(VELK_SPOOL_PATH, O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) return -errno;
    int result = 0;
    if (flock(fd, LOCK_EX) != 0) result = -errno;
    // The room for the record, so that a full file system cannot tear it.
    if (result == 0) {
        const off_t end = lseek(fd, 0, SEEK_END);
        // KEEP_SIZE reserves blocks past the end but leaves the file's size alone, so the appended
        // record still starts at the old end. Only ENOSPC stops the append: a file system that
        // cannot reserve at all still gets its write.
        if (end >= 0 && fallocate(fd, FALLOC_FL_KEEP_SIZE, end, static_cast<off_t>(size)) != 0 &&
            errno == ENOSPC) {
            result = -ENOSPC;
        }
    }
    if (result == 0 && write(fd, record, size) < 0) result = -errno;
    // An unlock error is reported only when nothing failed before it.
    if (flock(fd, LOCK_UN) != 0 && result == 0) result = -errno;
    close(fd);
    return result;
}

// The decimal text of |value| at |out|, no terminator: its length.
size_t decimal(long value, char* out) {
    // Filled from the back, since the lowest digit comes out first: 42 stores '2', then '4' in
    // front of it.
    char digits[kMaxValueText];
    char* first = digits + sizeof(digits);
    // In unsigned arithmetic, where the most negative value has a magnitude too.
    unsigned long magnitude = static_cast<unsigned long>(value);
    // Negation modulo the type's range: -42 is held as 2^64 - 42 where long has 64 bits, and 0
    // minus that is 42.
    if (value < 0) magnitude = 0UL - magnitude;
    // The test comes last so that 0 still gives one digit.
    do {
        *--first = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    size_t size = 0;
    if (value < 0) out[size++] = '-';
    const size_t count = static_cast<size_t>(digits + sizeof(digits) - first);
    memcpy(out + size, first, count);
    return size + count;
}

bool booted() {
    char boot_completed[PROP_VALUE_MAX];
    __system_property_get("sys.boot_completed", boot_completed);
    return strcmp(boot_completed, "1") == 0;
}

// What writeString16 takes of a parcel: the length, the units and a zero unit, padded to 4.
size_t parcel_size(const android::String16& text) {
    // For "ABCD": 5 units of 2 bytes are 10, rounded up to 12, and the length field makes 16.
    return sizeof(int32_t) + (((text.size() + 1) * sizeof(char16_t) + 3) & ~size_t{3});
}

const char* const kDescriptor = "com.quendar.android.velk.aidl.IVelkService";

}  // namespace

std::string detail_of(size_t detail_size) {
    return std::string(detail_size, 'd');
}

std::string spool_record(const std::string& detail) {
    return std::string(kFeature) + '\x1f' + detail + '\x1f' + std::to_string(kValue) + '\n';
}

int bare_spool_append(const char* record, size_t size) {
    // Checked before the file is touched, so a refused caller costs neither an open nor a lock.
    if (getuid() != kSpoolUid) return -1;
    return append_record(record, size);
}

BareSend::BareSend(const char* feature, const char* detail, long value) : name_("velk") {
    // A parcel carries no field names: the receiver reads by position, so the token, feature,
    // detail and value must keep this order.
    data_.writeInterfaceToken(android::String16(kDescriptor));
    data_.writeString16(android::String16(feature));
    data_.writeString16(android::String16(detail));
    data_.writeInt64(value);
}

int BareSend::send() const {
    const android::sp<android::IServiceManager> manager = android::defaultServiceManager();
    if (manager == nullptr) return -EFAULT;
    const android::sp<android::IBinder> service = manager->checkService(name_);
    if (service == nullptr) return -EFAULT;
    // For a one-way call the status tells of the handing over, not of what the service made of the
    // message.
    return service->transact(android::IBinder::FIRST_CALL_TRANSACTION, data_, nullptr,
                             android::IBinder::FLAG_ONEWAY);
}

int whole_job_spool_message(const char* feature, const char* detail, long value) {
    if (booted()) return -EBUSY;
    if (getuid() != kSpoolUid) return -1;
    char value_text[kMaxValueText];
    const size_t value_size = decimal(value, value_text);
    // strnlen stops at the limit, so longer text is cut rather than refused.
    const size_t feature_size = strnlen(feature, kMaxDetail);
    const size_t detail_size = strnlen(detail, kMaxDetail);
    // The 3 are two separators and the newline: "ABCD", ten 'd's and -42 take 4 + 10 + 3 + 3 = 20
    // bytes. There is no terminator.
    const size_t size = feature_size + detail_size + value_size + 3;
    char* const record = static_cast<char*>(malloc(size));
    if (record == nullptr) return -ENOMEM;
    char* out = record;
    memcpy(out, feature, feature_size);
    out += feature_size;
    *out++ = '\x1f';
    memcpy(out, detail, detail_size);
    out += detail_size;
    *out++ = '\x1f';
    memcpy(out, value_text, value_size);
    out += value_size;
    *out = '\n';
    const int result = append_record(record, size);
    free(record);
    return result;
}

int whole_job_send(const char* feature, const char* detail, long value) {
    if (!booted()) return -EBUSY;
    // Made once, as the library makes its interface descriptor once, when it is loaded.
    static const android::String16 name("velk");
    static const android::String16 descriptor(kDescriptor);
    const android::sp<android::IServiceManager> manager = android::defaultServiceManager();
    if (manager == nullptr) return -EFAULT;
    const android::sp<android::IBinder> service = manager->checkService(name);
    if (service == nullptr) return -EFAULT;
    const android::String16 feature16(feature);
    const android::String16 detail16(detail);
    android::Parcel data;
    // Sized once: a parcel left to grow would reallocate its buffer at every write.
    data.setDataCapacity(sizeof(int32_t) + parcel_size(descriptor) + parcel_size(feature16) +
                         parcel_size(detail16) + sizeof(int64_t));
    // The token puts an int32 before the descriptor, which is the first sizeof(int32_t) in the
    // capacity above.
    data.writeInterfaceToken(descriptor);
    data.writeString16(feature16);
    data.writeString16(detail16);
    data.writeInt64(value);
    return service->transact(android::IBinder::FIRST_CALL_TRANSACTION, data, nullptr,
                             android::IBinder::FLAG_ONEWAY);
}

int bare_message(const char* feature, const char* detail, const char* value) {
    char boot_completed[PROP_VALUE_MAX];
    __system_property_get("sys.boot_completed", boot_completed);
    if (strcmp(boot_completed, "1") == 0) {
        return BareSend(feature, detail, strtol(value, nullptr, 10)).send();
    }
    // Room for 5 + 4095 + 24 = 4124 bytes; a four-letter feature, the longest detail and a
    // 20-character value need 4122 with separators and newline.
    char record[sizeof(kFeature) + kMaxDetail + 24];
    size_t size = 0;
    for (const char* field : {feature, "\x1f", detail, "\x1f", value, "\n"}) {
        const size_t length = strlen(field);
        // Tested before the copy, so an oversized field is never written in part. A record that
        // fills the buffer exactly passes, as no terminator is stored.
        if (size + length > sizeof(record)) return -EINVAL;
        std::copy(field, field + length, record + size);
        size += length;
    }
    // The value goes in as the text given; only the binder route parses it to a number.
    return bare_spool_append(record, size);
}

void bare_log_line(const char* format, ...) {
    char line[1024];
    va_list args;
    va_start(args, format);
    // At most 1023 characters of the formatted line are kept.
    vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    __android_log_write(ANDROID_LOG_ERROR, "VELK-LIB", line);
}

__attribute__((noinline)) void empty_call(int /*level*/, const char* /*format*/, ...) {
    // Kept as a real call: the compiler may not see that it does nothing.
    asm volatile("" ::: "memory");
}

}  // namespace bench
