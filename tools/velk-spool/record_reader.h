// Cuts a spool file into records, each up to and including a newline, reading it front to back
// in chunks: memory stays bounded by the longest record (kMaxRecordBytes), whatever the file's
// size. It reads no further than the size the file had when it was opened, so that a file that
// writers keep appending to still ends. Reads only; never locks, so writers are never held up.
#pragma once

#include <cstdint>
#include <string>

#include "spool_record.h"

// How much one read takes. The fuzz build makes it small, so that its inputs of a few KiB cross
// chunks, and records span them, as a real spool's do at 64 KiB.
#ifndef VELK_SPOOL_CHUNK_BYTES
#define VELK_SPOOL_CHUNK_BYTES (size_t{64} * 1024)
#endif

namespace velk_spool {

class RecordReader {
  public:
    // Reads at most |size| bytes of |fd|: the size of its file when it was opened.
    RecordReader(int fd, uint64_t size) : fd_(fd), size_(size) {}
    RecordReader(const RecordReader&) = delete;
    RecordReader& operator=(const RecordReader&) = delete;

    // 1 and the next record in |*record|, valid until the next call; 0 at the end of the file;
    // -errno when a read fails. A last piece without its newline is a record only when the file
    // has not grown meanwhile: else a writer was appending it. The descriptor stays the caller's.
    int next(RawRecord* record);

  private:
    static constexpr size_t kChunkBytes = VELK_SPOOL_CHUNK_BYTES;

    const int fd_;
    const uint64_t size_;
    uint64_t read_ = 0;    // bytes taken from fd_ so far
    uint64_t offset_ = 0;  // of the first byte not yet handed out
    char chunk_[kChunkBytes];
    size_t chunk_start_ = 0, chunk_end_ = 0;  // the bytes of chunk_ not yet handed out
    std::string record_;
};

}  // namespace velk_spool
