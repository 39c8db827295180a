#include "spool/spool_file.h"

#include <fcntl.h>
#include <linux/falloc.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <android-base/unique_fd.h>

#include "logging/log_channel.h"
#include "spool/spool_path.h"
#include "spool/value_text.h"

namespace {

constexpr char kSpoolPath[] = VELK_SPOOL_PATH;
constexpr size_t kMaxFieldBytes = 4095;
constexpr char kSeparator = '\x1f';

struct FreeDeleter {
    void operator()(char* p) const { free(p); }
};
using RecordBuffer = std::unique_ptr<char, FreeDeleter>;

char* append(char* out, const char* bytes, size_t count) {
    memcpy(out, bytes, count);
    return out + count;
}

// Writes all |size| bytes, resuming after short writes and signals. Returns 0 or -errno;
// -EIO when a write takes no byte at all.
int write_fully(int fd, const char* bytes, size_t size) {
    while (size > 0) {
        const ssize_t written = write(fd, bytes, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return -errno;
        }
        // A file that takes nothing would otherwise keep the loop, and the lock, for ever.
        if (written == 0) return -EIO;
        bytes += written;
        size -= static_cast<size_t>(written);
    }
    return 0;
}

// The caller's soft file-size limit; RLIM_INFINITY for none, or one that cannot be read. Past
// it the kernel would write up to the limit and then fail the write, or end the caller with
// SIGXFSZ, leaving a torn record for the next one to be glued to; the reservation does not see
// the limit.
rlim_t file_size_limit() {
    rlimit limit{};
    return getrlimit(RLIMIT_FSIZE, &limit) == 0 ? limit.rlim_cur : RLIM_INFINITY;
}

// Takes the blocks that |size| more bytes at |end| need, the size unchanged, so that a full
// file system refuses the record before any byte of it is written instead of tearing it. 0
// when the space is held or cannot be held here (a file system without the call), which leaves
// the write to fail as it would have; -ENOSPC or -EDQUOT when there is no room.
int reserve(int fd, off_t end, size_t size) {
    int result;
    do {
        result = fallocate(fd, FALLOC_FL_KEEP_SIZE, end, static_cast<off_t>(size));
    } while (result != 0 && errno == EINTR);
    if (result == 0) return 0;
    const int error = errno;
    return error == ENOSPC || error == EDQUOT ? -error : 0;
}

// Appends the record, refused when it would end beyond |limit|; called with the lock held, so
// that the end checked and reserved at is the one the record is written at. Logs its failure.
// Returns 0 or -errno.
int append_record(int fd, const char* record, size_t size, rlim_t limit) {
    // An end that cannot be known (not a regular file) leaves the write to fail as it would.
    // RLIM_INFINITY, the largest limit, lets every record through.
    const off_t end = lseek(fd, 0, SEEK_END);
    if (end >= 0 && static_cast<rlim_t>(end) + size > limit) {
        VELK_LOG(velk::log::kError, "Failed to write to file: %s", strerror(EFBIG));
        return -EFBIG;
    }
    const int reserved = end >= 0 ? reserve(fd, end, size) : 0;
    if (reserved != 0) {
        VELK_LOG(velk::log::kError, "Failed to reserve space in file: %s", strerror(-reserved));
        return reserved;
    }
    const int written = write_fully(fd, record, size);
    if (written != 0) {
        VELK_LOG(velk::log::kError, "Failed to write to file: %s", strerror(-written));
    }
    return written;
}

}  // namespace

extern "C" int save_velk_to_file(const char* feature, const char* detail, long value) {
    // The text of "%ld" (value_text.h says why not snprintf itself).
    char value_text[velk::kMaxValueText];
    char* const value_end = value_text + sizeof(value_text);
    const char* const value_start = velk::write_value_text(value, value_end);
    const auto value_size = static_cast<size_t>(value_end - value_start);
    VELK_LOG(velk::log::kDebug, "save_velk_to_file called with args: [%s] [%s] [%.*s]", feature,
             detail, static_cast<int>(value_size), value_start);

    // Never O_CREAT: whoever prepares the device owns the file; a missing one is an error.
    const android::base::unique_fd fd(open(kSpoolPath, O_WRONLY | O_APPEND | O_CLOEXEC));
    if (fd.get() < 0) {
        const int error = errno;
        VELK_LOG(velk::log::kError, "Failed to open %s: %s", kSpoolPath, strerror(error));
        return -error;
    }

    // Longer fields are cut rather than refused, so that every record keeps both separators
    // and its newline and a reader never loses track of where records start.
    const size_t feature_size = strnlen(feature, kMaxFieldBytes);
    const size_t detail_size = strnlen(detail, kMaxFieldBytes);
    const size_t record_size = feature_size + detail_size + value_size + 3;

    // Rendered whole before the lock is taken, so the lock is held for one write, usually.
    const RecordBuffer record(static_cast<char*>(malloc(record_size + 1)));
    if (!record) {
        // malloc fails only for want of memory. Its errno is not read: clang takes malloc for a
        // call that writes no memory of the program's, errno included, and may hand back the
        // errno that the descriptor owner restored before it.
        VELK_LOG(velk::log::kError, "Failed to allocate memory: %s", strerror(ENOMEM));
        return -ENOMEM;
    }
    char* out = append(record.get(), feature, feature_size);
    *out++ = kSeparator;
    out = append(out, detail, detail_size);
    *out++ = kSeparator;
    out = append(out, value_start, value_size);
    *out++ = '\n';
    *out = '\0';

    // Read before the lock is taken, so that the lock is held no longer for it.
    const rlim_t size_limit = file_size_limit();
    if (flock(fd.get(), LOCK_EX) != 0) {
        const int error = errno;
        VELK_LOG(velk::log::kError, "Failed to acquire exclusive lock: %s", strerror(error));
        return -error;
    }
    int result = append_record(fd.get(), record.get(), record_size, size_limit);
    if (flock(fd.get(), LOCK_UN) != 0) {
        const int error = errno;
        VELK_LOG(velk::log::kError, "Failed to release acquired lock: %s", strerror(error));
        result = -error;
    }
    // The record buffer is freed, then the descriptor closed, as the scope unwinds.
    return result;
}
