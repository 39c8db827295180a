// Cuts a spool file into records, each up to and including a newline, reading it front to back
// in chunks: memory stays bounded by the longest record (kMaxRecordBytes), whatever the file's
// size. Reads only; never locks, so writers are never held up by a reader.
#pragma once

#include <cstdint>
#include <string>

#include "spool_record.h"

namespace velk_spool {

class RecordReader {
  public:
    explicit RecordReader(int fd) : fd_(fd) {}
    RecordReader(const RecordReader&) = delete;
    RecordReader& operator=(const RecordReader&) = delete;

    // 1 and the next record in |*record|, valid until the next call; 0 at the end of the file;
    // -errno when a read fails. The descriptor stays the caller's.
    int next(RawRecord* record);

  private:
    static constexpr size_t kChunkBytes = size_t{64} * 1024;

    int fd_;
    uint64_t offset_ = 0;  // of the first byte not yet handed out
    char chunk_[kChunkBytes];
    size_t chunk_start_ = 0, chunk_end_ = 0;  // the bytes of chunk_ not yet handed out
    std::string record_;
};

}  // namespace velk_spool
