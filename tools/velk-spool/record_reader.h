// Cuts a spool file into records, each up to and including a newline, reading it front to back
// in sections: memory stays bounded by the longest record (kMaxRecordBytes), whatever the file's
// size. It reads no further than the size the file had when it was opened, so that a file that
// writers keep appending to still ends. Reads only.
//
// Each section is read under a shared lock on the file, which writers take exclusively for each
// record and the framework for its read and truncation: so a section sees the file as it stood
// at one moment, never half a truncation, and writers wait only while it is read (not while its
// records are printed). A section starts where a record starts, and first checks that the byte
// before it is still a newline; so a record is never glued from bytes that the file held at two
// moments (before and after being emptied and refilled): each record handed out stood whole in
// the file at one moment, at its offset.
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "spool_record.h"

// How much one read takes. The fuzz build makes it small, so that its inputs of a few KiB cross
// chunks, and records span them, as a real spool's do at 64 KiB.
#ifndef VELK_SPOOL_CHUNK_BYTES
#define VELK_SPOOL_CHUNK_BYTES (size_t{64} * 1024)
#endif

namespace velk_spool {

// How long a section waits for the file's lock: a writer holds it for one record, the framework
// for one read and truncation. Held longer, it is most likely a sender stopped while appending
// (which every other sender then waits for too), and the listing ends with kLockHeld.
constexpr int kLockWaitMs = 5000;
constexpr int kLockHeld = -EWOULDBLOCK;

class RecordReader {
  public:
    // Reads at most |size| bytes of |fd|: the size of its file when it was opened.
    RecordReader(int fd, uint64_t size) : fd_(fd), size_(size) {}
    RecordReader(const RecordReader&) = delete;
    RecordReader& operator=(const RecordReader&) = delete;

    // 1 and the next record in |*record|, valid until the next call; 0 at the end of the file,
    // or where the file no longer continues what was read (it was emptied meanwhile); -errno
    // when a read fails; kLockHeld when the lock stayed held for kLockWaitMs. A last piece
    // without its newline is a record only when the file has kept its size since it was opened:
    // else a writer was appending it, or a truncation cut it. The descriptor stays the caller's.
    int next(RawRecord* record);

  private:
    static constexpr size_t kChunkBytes = VELK_SPOOL_CHUNK_BYTES;

    // Reads, under the lock, the bytes from |offset| on, where a record starts, into window_:
    // up to the first newline at least. 1, or 0 when the file no longer holds a newline just
    // before |offset|, or an error as next() gives it.
    int read_section(uint64_t offset);
    // For a record too long to hold: counts on, a chunk under the lock at a time, to its end.
    int count_to_newline(RawRecord* record);
    // Reads |size| bytes at |offset| into window_'s end. The bytes read, or -errno.
    ssize_t read_at(uint64_t offset, size_t size);
    // Whether the file's size now is another than at open.
    bool resized_since_open() const;

    const int fd_;
    const uint64_t size_;
    std::string window_;  // bytes of the file from window_offset_ on, as one section read them
    uint64_t window_offset_ = 0;
    size_t taken_ = 0;      // of window_, handed out already
    bool at_end_ = false;   // window_ reaches what is to be read of the file
    bool resized_ = false;  // at the end, the file's size was no longer the size at open
    bool ended_ = false;
};

}  // namespace velk_spool
