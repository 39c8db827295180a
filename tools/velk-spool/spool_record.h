// One record of the pre-boot spool, checked against the shape the library writes:
// FEATURE 0x1F DETAIL 0x1F VALUE 0x0A, the value as "%ld" renders a signed 64-bit integer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace velk_spool {

// Records longer than this are not held in memory: they are counted and reported as damaged.
// The library's writer never writes one longer than 8213 bytes (two fields of 4095, a value of
// 20, three bytes), so only many failed writes glued together, or another writer, reach it.
constexpr uint64_t kMaxRecordBytes = uint64_t{16} * 1024 * 1024;

// A record as the reader cut it out of the file.
struct RawRecord {
    uint64_t offset = 0;      // of its first byte in the file
    uint64_t size = 0;        // in the file, its newline included
    std::string_view bytes;   // all of them, or none when the record passed kMaxRecordBytes
    bool terminated = false;  // false: the bytes after the last newline of the file
    bool too_long = false;    // longer than kMaxRecordBytes, so |bytes| is empty
};

struct Record {
    bool well_formed = false;
    // When well formed: views into the RawRecord's bytes.
    std::string_view feature, detail, value;
    // When damaged: what is wrong, in words, for example "3 separators, expected 2".
    std::string problem;
};

Record check_record(const RawRecord& raw);

// A sender killed inside its write leaves the start of its record behind, and the kernel stops
// a write only between pages: the torn piece ends at a multiple of kTearBoundary in the file,
// and the next sender's whole record follows it, glued on. Where |raw| is not itself a record
// with a 4-byte feature code, returns the index in raw.bytes of a record that starts at such a
// multiple and is well formed with a 4-byte feature code to the end of |raw|; else 0. There is
// at most one: its code is the 4 bytes before the last separator but one. Among records of
// 4-byte codes and details without 0x1F or 0x0A, nothing but a record's own start begins such
// a tail: no piece of a record, torn or whole, nor pieces of two, make one.
constexpr uint64_t kTearBoundary = 4096;
size_t record_after_tear(const RawRecord& raw);

// The part of |raw| from its byte |start| on, as a record of its own.
RawRecord tail_of(const RawRecord& raw, size_t start);

// "" when |text| is a value as "%ld" writes it: an optional minus sign, digits without a
// leading zero, within int64. Else what is wrong with it, in words.
std::string value_problem(std::string_view text);

}  // namespace velk_spool
