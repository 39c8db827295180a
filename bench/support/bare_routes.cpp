#include "support/bare_routes.h"

#include <android/log.h>
#include <binder/IBinder.h>
#include <binder/IServiceManager.h>
#include <fcntl.h>
#include <linux/falloc.h>
#include <sys/file.h>
#include <sys/resource.h>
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
constexpr size_t kMaxValueText = 20;  // "-9223372036854775808"
// The longest detail that a message carries after boot.
constexpr size_t kMaxSentDetail = 700;

// What an append guards against besides a writer in between, which the lock keeps out.
struct Guards {
    // The room for the record taken first (lseek, fallocate), so that a full file system
    // cannot tear it.
    bool reserve = true;
    // The soft file-size limit (RLIM_INFINITY: none): a record that would end beyond it is
    // refused whole, before a byte is written.
    rlim_t size_limit = RLIM_INFINITY;
};

// open, flock, the guards, write, flock and close.
int append_record(const char* record, size_t size, const Guards& guards) {
    const int fd = open(VELK_SPOOL_PATH, O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) return -errno;
    int result = 0;
    if (flock(fd, LOCK_EX) != 0) result = -errno;
    if (result == 0 && (guards.reserve || guards.size_limit != RLIM_INFINITY)) {
        const off_t end = lseek(fd, 0, SEEK_END);
        if (end >= 0 && guards.size_limit != RLIM_INFINITY &&
            static_cast<rlim_t>(end) + size > guards.size_limit) {
            result = -EFBIG;
        } else if (end >= 0 && guards.reserve &&
                   fallocate(fd, FALLOC_FL_KEEP_SIZE, end, static_cast<off_t>(size)) != 0 &&
                   errno == ENOSPC) {
            result = -ENOSPC;
        }
    }
    if (result == 0 && write(fd, record, size) < 0) result = -errno;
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

std::string two_byte_detail_of(size_t detail_size) {
    const std::string group = "ddddddddd\xc3\xa9";
    std::string detail;
    while (detail.size() + group.size() <= detail_size) detail += group;
    detail.append(detail_size - detail.size(), 'd');
    return detail;
}

std::string spool_record(const std::string& detail) {
    return std::string(kFeature) + '\x1f' + detail + '\x1f' + std::to_string(kValue) + '\n';
}

int bare_spool_append(const char* record, size_t size) {
    if (getuid() != kSpoolUid) return -1;
    return append_record(record, size, Guards{});
}

int bare_spool_append_unreserved(const char* record, size_t size) {
    if (getuid() != kSpoolUid) return -1;
    Guards guards;
    guards.reserve = false;
    return append_record(record, size, guards);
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
    // Read for each message: the caller may lower its limit between two.
    rlimit limit{};
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0) return -errno;
    Guards guards;
    guards.size_limit = limit.rlim_cur;
    char value_text[kMaxValueText];
    const size_t value_size = decimal(value, value_text);
    const size_t feature_size = strnlen(feature, kMaxDetail);
    const size_t detail_size = strnlen(detail, kMaxDetail);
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
    const int result = append_record(record, size, guards);
    free(record);
    return result;
}

namespace {

// How feature and detail become UTF-16.
enum class Road {
    // A text of ASCII bytes widened unit by unit, then one String16 of those units: a copy,
    // where Android 9's conversion from UTF-8 reads every character twice. Any other text is
    // converted.
    kWidenAscii,
    // Every text converted from UTF-8.
    kConvert,
};

android::String16 utf16_of(const char* text, Road road) {
    const size_t size = strlen(text);
    if (road == Road::kConvert || size > kMaxSentDetail) return android::String16(text, size);
    // One pass: each byte widened, and its high bit kept. A text that is not ASCII is
    // widened for nothing, then converted.
    char16_t units[kMaxSentDetail];
    unsigned char high_bits = 0;
    for (size_t i = 0; i < size; ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        high_bits |= byte;
        units[i] = byte;
    }
    if ((high_bits & 0x80) != 0) return android::String16(text, size);
    return android::String16(units, size);
}

// While descriptor 0 is closed, "/dev/null" held on it, as the library holds it for its lookup:
// the binder driver must not land on descriptor 0.
class Fd0Held {
  public:
    Fd0Held() {
        if (fcntl(0, F_GETFD) == -1 && errno == EBADF) {
            fd_ = open("/dev/null", O_RDONLY | O_CLOEXEC);
        }
    }
    ~Fd0Held() {
        if (fd_ >= 0) close(fd_);
    }
    Fd0Held(const Fd0Held&) = delete;
    Fd0Held& operator=(const Fd0Held&) = delete;

  private:
    int fd_ = -1;
};

// Inlined into each road's function, so that callgrind counts each under its own name.
__attribute__((always_inline)) inline int send_whole_job(const char* feature, const char* detail,
                                                         long value, Road road) {
    if (!booted()) return -EBUSY;
    // Made once, as the library makes its interface descriptor once, when it is loaded.
    static const android::String16 name("velk");
    static const android::String16 descriptor(kDescriptor);
    android::sp<android::IBinder> service;
    {
        const Fd0Held fd0;
        const android::sp<android::IServiceManager> manager = android::defaultServiceManager();
        if (manager == nullptr) return -EFAULT;
        service = manager->checkService(name);
    }
    if (service == nullptr) return -EFAULT;
    const android::String16 feature16 = utf16_of(feature, road);
    const android::String16 detail16 = utf16_of(detail, road);
    android::Parcel data;
    // Sized once: a parcel left to grow would reallocate its buffer at every write.
    data.setDataCapacity(sizeof(int32_t) + parcel_size(descriptor) + parcel_size(feature16) +
                         parcel_size(detail16) + sizeof(int64_t));
    data.writeInterfaceToken(descriptor);
    data.writeString16(feature16);
    data.writeString16(detail16);
    data.writeInt64(value);
    return service->transact(android::IBinder::FIRST_CALL_TRANSACTION, data, nullptr,
                             android::IBinder::FLAG_ONEWAY);
}

}  // namespace

int whole_job_send(const char* feature, const char* detail, long value) {
    return send_whole_job(feature, detail, value, Road::kWidenAscii);
}

int whole_job_send_converting(const char* feature, const char* detail, long value) {
    return send_whole_job(feature, detail, value, Road::kConvert);
}

size_t string16_units(const char* utf8, size_t size) {
    return android::String16(utf8, size).size();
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
