#include "record_reader.h"

#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string_view>

namespace velk_spool {
namespace {

int64_t monotonic_ms() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

// Holds a shared lock on the file for its scope. A holder of the exclusive one is waited for,
// trying again every millisecond, for kLockWaitMs at most.
class SharedLock {
  public:
    explicit SharedLock(int fd) : fd_(fd), result_(take(fd)) {}
    ~SharedLock() {
        if (result_ == 0) flock(fd_, LOCK_UN);
    }
    SharedLock(const SharedLock&) = delete;
    SharedLock& operator=(const SharedLock&) = delete;

    // 0 when held, kLockHeld, or -errno.
    int result() const { return result_; }

  private:
    static int take(int fd) {
        const int64_t deadline = monotonic_ms() + kLockWaitMs;
        for (;;) {
            if (flock(fd, LOCK_SH | LOCK_NB) == 0) return 0;
            if (errno == EINTR) continue;
            if (errno != EWOULDBLOCK) return -errno;
            if (monotonic_ms() >= deadline) return kLockHeld;
            usleep(1000);
        }
    }

    const int fd_;
    const int result_;
};

}  // namespace

bool RecordReader::resized_since_open() const {
    struct stat now {};
    return fstat(fd_, &now) == 0 && static_cast<uint64_t>(now.st_size) != size_;
}

ssize_t RecordReader::read_at(uint64_t offset, size_t size) {
    const size_t held = window_.size();
    window_.resize(held + size);
    ssize_t got;
    do {
        got = pread(fd_, &window_[held], size, static_cast<off_t>(offset));
    } while (got < 0 && errno == EINTR);
    const int error = errno;
    window_.resize(held + (got > 0 ? static_cast<size_t>(got) : 0));
    return got < 0 ? -error : got;
}

int RecordReader::read_section(uint64_t offset) {
    const SharedLock lock(fd_);
    if (lock.result() != 0) return lock.result();
    window_.clear();
    window_offset_ = offset;
    taken_ = 0;
    if (offset > 0) {
        // The record before ended here with its newline. A file emptied since holds something
        // else there, or nothing: what it holds from |offset| on is no record of its own.
        const ssize_t got = read_at(offset - 1, 1);
        if (got < 0) return static_cast<int>(got);
        if (got == 0 || window_[0] != '\n') return 0;
        window_.clear();
    }
    for (;;) {
        const uint64_t end = window_offset_ + window_.size();
        // Bytes appended since the file was opened are left for the next run.
        if (end == size_) break;
        const uint64_t left = size_ - end;
        const size_t before = window_.size();
        const ssize_t got = read_at(end, left < kChunkBytes ? left : kChunkBytes);
        if (got < 0) return static_cast<int>(got);
        if (got == 0) break;  // shorter than at open: truncated since
        if (std::string_view(window_).find('\n', before) != std::string_view::npos) return 1;
        if (window_.size() > kMaxRecordBytes) return 1;
    }
    at_end_ = true;
    // A last piece without its newline is a record cut short only in a file of the size seen at
    // open. A longer one: that size fell inside a record that a writer was appending, which is
    // left for the next run with the ones after it. A shorter one: a truncation cut the piece,
    // not a failed write, and what was read stands as the whole file.
    resized_ = resized_since_open();
    return 1;
}

int RecordReader::count_to_newline(RawRecord* record) {
    record->too_long = true;
    uint64_t end = window_offset_ + window_.size();
    for (;;) {
        window_.clear();
        ssize_t got = 0;
        {
            const SharedLock lock(fd_);
            if (lock.result() != 0) return lock.result();
            if (end < size_) {
                const uint64_t left = size_ - end;
                got = read_at(end, left < kChunkBytes ? left : kChunkBytes);
                if (got < 0) return static_cast<int>(got);
            }
            if (got == 0) resized_ = resized_since_open();
        }
        if (got == 0) {
            ended_ = true;
            if (resized_) return 0;
            record->size = end - record->offset;
            return 1;  // unterminated
        }
        const size_t newline = window_.find('\n');
        if (newline != std::string::npos) {
            end += newline + 1;
            record->size = end - record->offset;
            record->terminated = true;
            // The next record is read by a section of its own, which checks where it starts.
            window_.clear();
            window_offset_ = end;
            taken_ = 0;
            return 1;
        }
        end += static_cast<uint64_t>(got);
    }
}

int RecordReader::next(RawRecord* record) {
    *record = RawRecord{};
    if (ended_) return 0;
    record->offset = window_offset_ + taken_;
    std::string_view held = std::string_view(window_).substr(taken_);
    size_t newline = held.find('\n');
    if (newline == std::string_view::npos && !at_end_) {
        // The piece of this record that is held is read again, under the same lock as its end.
        const int got = read_section(record->offset);
        if (got <= 0) {
            ended_ = true;
            return got;
        }
        held = window_;
        newline = held.find('\n');
    }
    if (newline != std::string_view::npos) {
        const size_t size = newline + 1;
        taken_ += size;
        record->size = size;
        record->terminated = true;
        if (size > kMaxRecordBytes) {
            record->too_long = true;  // counted to its end but not handed out
        } else {
            record->bytes = held.substr(0, size);
        }
        return 1;
    }
    if (!at_end_) return count_to_newline(record);
    ended_ = true;
    if (held.empty() || resized_) return 0;
    record->size = held.size();
    record->bytes = held;
    return 1;  // unterminated: the last record of the file lost its newline
}

}  // namespace velk_spool
