#include "record_reader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace velk_spool {

int RecordReader::next(RawRecord* record) {
    record_.clear();
    *record = RawRecord{};
    record->offset = offset_;
    for (;;) {
        if (chunk_start_ == chunk_end_) {
            // Bytes appended since the file was opened are left for the next run.
            if (read_ == size_) {
                if (record->size == 0) return 0;
                // A file that has grown since: the size seen at open fell inside a record that
                // a writer was appending. It is left for the next run with the ones after it.
                struct stat now {};
                if (fstat(fd_, &now) == 0 && static_cast<uint64_t>(now.st_size) > size_) return 0;
                record->bytes = record_;
                return 1;  // unterminated: the last record of the file lost its newline
            }
            const uint64_t left = size_ - read_;
            const ssize_t got = read(fd_, chunk_, left < sizeof(chunk_) ? left : sizeof(chunk_));
            if (got < 0) {
                if (errno == EINTR) continue;
                return -errno;
            }
            // Short of the size at open: the file was truncated meanwhile. What was read stands
            // as the whole file, but for a last record without its newline: the truncation cut
            // it, not a failed write, so it is dropped rather than reported as cut short. (An
            // emptied file cuts it wherever this reader's last chunk ended.)
            if (got == 0) return 0;
            read_ += static_cast<uint64_t>(got);
            chunk_start_ = 0;
            chunk_end_ = static_cast<size_t>(got);
        }
        const char* const start = chunk_ + chunk_start_;
        const size_t available = chunk_end_ - chunk_start_;
        const void* const newline = memchr(start, '\n', available);
        const size_t taken =
                newline ? static_cast<size_t>(static_cast<const char*>(newline) - start) + 1
                        : available;
        record->size += taken;
        if (record->size > kMaxRecordBytes) {
            // Counted to its end but no longer held.
            record->too_long = true;
            std::string().swap(record_);
        } else {
            record_.append(start, taken);
        }
        chunk_start_ += taken;
        offset_ += taken;
        if (newline) {
            record->terminated = true;
            record->bytes = record_;
            return 1;
        }
    }
}

}  // namespace velk_spool
