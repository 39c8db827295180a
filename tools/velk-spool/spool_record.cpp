#include "spool_record.h"

#include <algorithm>

#include "json_output.h"

namespace velk_spool {
namespace {

constexpr char kSeparator = '\x1f';
// A value text longer than this is shown cut in a message: a glued record can be very long.
constexpr size_t kShownValueBytes = 40;

std::string quoted(std::string_view text) {
    std::string out;
    append_json_string(&out, text.substr(0, kShownValueBytes));
    if (text.size() > kShownValueBytes) out += "... (" + std::to_string(text.size()) + " bytes)";
    return out;
}

}  // namespace

std::string value_problem(std::string_view text) {
    const bool negative = !text.empty() && text.front() == '-';
    const std::string_view digits = negative ? text.substr(1) : text;
    const bool all_digits =
            !digits.empty() &&
            std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!all_digits) return "value is not a number: " + quoted(text);
    // "%ld" writes zero as "0" alone: never "-0", "00" or "007".
    if (digits.front() == '0' && (negative || digits.size() > 1)) {
        return "value has a leading zero: " + quoted(text);
    }
    // Same length: decimal digit strings compare as their numbers do.
    const std::string_view limit = negative ? "9223372036854775808" : "9223372036854775807";
    if (digits.size() > limit.size() || (digits.size() == limit.size() && digits > limit)) {
        return "value is out of the int64 range: " + quoted(text);
    }
    return "";
}

Record check_record(const RawRecord& raw) {
    Record record;
    if (!raw.terminated) {
        record.problem = "no newline at end of file (record cut short)";
        return record;
    }
    if (raw.too_long) {
        record.problem = "record of " + std::to_string(raw.size) +
                         " bytes, longer than this reader's limit of " +
                         std::to_string(kMaxRecordBytes);
        return record;
    }
    // The library's fields end at their NUL, so it never writes one. A range that another
    // writer zeroed or punched out of the file reads as NULs, and could otherwise leave a
    // record that looks well formed.
    const size_t nul = raw.bytes.find('\0');
    if (nul != std::string_view::npos) {
        record.problem = "a NUL byte at byte " + std::to_string(nul) + " of the record";
        return record;
    }
    const std::string_view body = raw.bytes.substr(0, raw.bytes.size() - 1);
    const size_t separators = static_cast<size_t>(std::count(body.begin(), body.end(), kSeparator));
    if (separators != 2) {
        record.problem = std::to_string(separators) +
                         (separators == 1 ? " separator" : " separators") + ", expected 2";
        return record;
    }
    const size_t first = body.find(kSeparator);
    const size_t second = body.find(kSeparator, first + 1);
    record.feature = body.substr(0, first);
    record.detail = body.substr(first + 1, second - first - 1);
    record.value = body.substr(second + 1);
    record.problem = value_problem(record.value);
    record.well_formed = record.problem.empty();
    return record;
}

size_t record_after_tear(const RawRecord& raw) {
    if (!raw.terminated || raw.too_long) return 0;
    const std::string_view body = raw.bytes.substr(0, raw.bytes.size() - 1);
    const size_t last = body.rfind(kSeparator);
    if (last == std::string_view::npos || last == 0) return 0;
    const size_t before_last = body.rfind(kSeparator, last - 1);
    // At 4 or less, |raw| is a record of a 4-byte code itself, or none is.
    if (before_last == std::string_view::npos || before_last <= 4) return 0;
    const size_t start = before_last - 4;
    if ((raw.offset + start) % kTearBoundary != 0) return 0;
    // Well formed, the tail holds just the last two separators: its code is those 4 bytes.
    return check_record(tail_of(raw, start)).well_formed ? start : 0;
}

RawRecord tail_of(const RawRecord& raw, size_t start) {
    RawRecord tail = raw;
    tail.offset += start;
    tail.size -= start;
    tail.bytes.remove_prefix(start);
    return tail;
}

}  // namespace velk_spool
