// velk-spool's listing of arbitrary file bytes, held against an oracle that shares no code with
// the reader:
// - the lines printed partition the file: one for each piece that ends at a newline or at the
//   end of the file, at that piece's offset, in file order;
// - a piece is a JSON line exactly when it is well formed, worked out here: it ends in its
//   newline, holds no NUL and exactly two 0x1F, and its value comes back unchanged through strtol
//   and
//   "%ld". Every other piece has a line on standard error that says which rule it breaks;
// - every JSON line is strict JSON (support/json) with exactly the keys the reader promises, in
//   order, so none twice, and its fields decode to the record's exact bytes: a string escaping
//   a lone surrogate decodes to no bytes at all;
// - a field has a base64 key exactly when it is not valid UTF-8 (decoded here code point by
//   code point), and its string then shows each byte that starts no character as U+FFFD;
// - a piece that is not a well-formed record of a 4-byte feature code, but whose bytes from a
//   multiple of 4096 in the file on are one (the last such multiple, looked for at each), is
//   a torn record: one line on standard error for the bytes before, then that record's line.
// Inputs stay far below the reader's limit of 16 MiB for one record (scripts/fuzz gives at most
// 8192 bytes), which the tests cover; the fuzz build reads in chunks of 61 bytes, so that the
// inputs cross chunk boundaries (fuzz/CMakeLists.txt).
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "spool_listing.h"
#include "support/check.h"
#include "support/json.h"

namespace {

constexpr char kSeparator = '\x1f';

struct Fields {
    std::string feature, detail, value;
};

// The spool file: in memory, and a regular file all the same, opened by the reader by name.
int spool_fd = -1;
std::string spool_path;

// The length of the well-formed UTF-8 character at |at| and its code point, or 0 when none
// starts there: overlong forms, surrogates and code points past U+10FFFF are not characters.
size_t character_at(const std::string& bytes, size_t at, char32_t* code_point) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byte(at);
    size_t length = 0;
    char32_t value = 0;
    if (lead < 0x80) {
        *code_point = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2;
        value = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        value = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        value = lead & 0x07;
    } else {
        return 0;
    }
    if (bytes.size() - at < length) return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
        value = value << 6 | (byte(at + i) & 0x3F);
    }
    constexpr char32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};  // by length
    if (value < kShortest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return 0;
    }
    *code_point = value;
    return length;
}

bool valid_utf8(const std::string& bytes) {
    char32_t code_point;
    for (size_t at = 0; at < bytes.size();) {
        const size_t length = character_at(bytes, at, &code_point);
        if (length == 0) return false;
        at += length;
    }
    return true;
}

void append_utf16(std::u16string* out, char32_t code_point) {
    if (code_point < 0x10000) {
        *out += static_cast<char16_t>(code_point);
        return;
    }
    code_point -= 0x10000;
    *out += static_cast<char16_t>(0xD800 + (code_point >> 10));
    *out += static_cast<char16_t>(0xDC00 + (code_point & 0x3FF));
}

// The field as a person reads it: its characters, and U+FFFD for each byte that starts none.
std::u16string shown(const std::string& bytes) {
    std::u16string units;
    char32_t code_point;
    for (size_t at = 0; at < bytes.size();) {
        const size_t length = character_at(bytes, at, &code_point);
        append_utf16(&units, length == 0 ? 0xFFFD : code_point);
        at += length == 0 ? 1 : length;
    }
    return units;
}

// The UTF-8 bytes of a JSON string's units; false when a surrogate stands alone.
bool utf8_of(const std::u16string& units, std::string* out) {
    for (size_t i = 0; i < units.size(); ++i) {
        char32_t code_point = units[i];
        if (code_point >= 0xDC00 && code_point <= 0xDFFF) return false;
        if (code_point >= 0xD800 && code_point <= 0xDBFF) {
            if (i + 1 == units.size() || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF) {
                return false;
            }
            code_point = 0x10000 + ((code_point - 0xD800) << 10) + (units[++i] - 0xDC00);
        }
        if (code_point < 0x80) {
            *out += static_cast<char>(code_point);
        } else if (code_point < 0x800) {
            *out += static_cast<char>(0xC0 | code_point >> 6);
            *out += static_cast<char>(0x80 | (code_point & 0x3F));
        } else if (code_point < 0x10000) {
            *out += static_cast<char>(0xE0 | code_point >> 12);
            *out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
            *out += static_cast<char>(0x80 | (code_point & 0x3F));
        } else {
            *out += static_cast<char>(0xF0 | code_point >> 18);
            *out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
            *out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
            *out += static_cast<char>(0x80 | (code_point & 0x3F));
        }
    }
    return true;
}

// RFC 4648 base64 with padding, read strictly: whole groups of four, padding only at the end,
// and no bits set beyond the last byte, so that each byte string has one text.
bool base64_decode(const std::u16string& text, std::string* out) {
    if (text.size() % 4 != 0) return false;
    const auto sextet = [](char16_t c) -> int {
        if (c >= u'A' && c <= u'Z') return c - u'A';
        if (c >= u'a' && c <= u'z') return c - u'a' + 26;
        if (c >= u'0' && c <= u'9') return c - u'0' + 52;
        if (c == u'+') return 62;
        if (c == u'/') return 63;
        return -1;
    };
    for (size_t group = 0; group < text.size(); group += 4) {
        const bool last = group + 4 == text.size();
        const size_t padding = !last                     ? 0
                               : text[group + 3] != u'=' ? 0
                               : text[group + 2] != u'=' ? 1
                                                         : 2;
        uint32_t bits = 0;
        for (size_t i = 0; i < 4 - padding; ++i) {
            const int value = sextet(text[group + i]);
            if (value < 0) return false;
            bits = bits << 6 | static_cast<uint32_t>(value);
        }
        bits <<= 6 * padding;
        if ((bits & ((1U << 8 * padding) - 1)) != 0) return false;
        for (size_t i = 0; i < 3 - padding; ++i) *out += static_cast<char>(bits >> (16 - 8 * i));
    }
    return true;
}

// The verdict on one piece of the file, from the rules a writer follows: "" when it is a
// well-formed record, whose fields |*fields| then gets, else the start of the reader's line.
std::string damage(const std::string& piece, bool terminated, Fields* fields) {
    if (!terminated) return "no newline at end of file (record cut short)";
    // The library never writes a NUL: its fields end at theirs.
    const size_t nul = piece.find('\0');
    if (nul != std::string::npos)
        return "a NUL byte at byte " + std::to_string(nul) + " of the record";
    std::vector<size_t> separators;
    for (size_t i = 0; i + 1 < piece.size(); ++i) {
        if (piece[i] == kSeparator) separators.push_back(i);
    }
    const size_t count = separators.size();
    if (count != 2) {
        return std::to_string(count) + (count == 1 ? " separator" : " separators") + ", expected 2";
    }
    fields->feature = piece.substr(0, separators[0]);
    fields->detail = piece.substr(separators[0] + 1, separators[1] - separators[0] - 1);
    fields->value = piece.substr(separators[1] + 1, piece.size() - separators[1] - 2);
    const std::string& value = fields->value;
    // Well formed when "%ld" writes the number back as it stands.
    errno = 0;
    const long number = strtol(value.c_str(), nullptr, 10);
    const bool in_range = errno == 0;
    char rendered[32];
    snprintf(rendered, sizeof(rendered), "%ld", number);
    if (in_range && value == rendered) return "";
    const bool negative = !value.empty() && value[0] == '-';
    const size_t digits = negative ? 1 : 0;
    if (value.size() == digits ||
        value.find_first_not_of("0123456789", digits) != std::string::npos) {
        return "value is not a number: ";
    }
    if (value[digits] == '0') return "value has a leading zero: ";
    return "value is out of the int64 range: ";
}

constexpr size_t kTearBoundary = 4096;

// Where in |piece|, at |offset| in the file, a record follows a torn one: the last multiple of
// kTearBoundary inside it from which on the bytes are a well-formed record of a 4-byte code,
// unless |piece| is one itself. 0 when there is none.
size_t torn_record_start(const std::string& piece, size_t offset, bool terminated) {
    Fields fields;
    if (!terminated) return 0;
    if (damage(piece, true, &fields).empty() && fields.feature.size() == 4) return 0;
    for (size_t boundary = (offset + piece.size() - 1) / kTearBoundary * kTearBoundary;
         boundary > offset; boundary -= kTearBoundary) {
        const std::string tail = piece.substr(boundary - offset);
        if (damage(tail, true, &fields).empty() && fields.feature.size() == 4) {
            return boundary - offset;
        }
    }
    return 0;
}

bool starts_with(const std::string& text, const std::string& start) {
    return text.compare(0, start.size(), start) == 0;
}

std::u16string ascii16(const std::string& text) {
    return std::u16string(text.begin(), text.end());
}

// One field of a JSON line: its string shows the bytes and, with the base64 key when they are
// not UTF-8, gives them back exactly.
void check_field(const fuzz::json::Value& string, const fuzz::json::Value* base64,
                 const std::string& bytes) {
    FUZZ_CHECK(string.kind == fuzz::json::Value::Kind::kString);
    FUZZ_CHECK(string.string == shown(bytes));
    std::string decoded;
    if (base64 == nullptr) {
        FUZZ_CHECK(utf8_of(string.string, &decoded));
    } else {
        FUZZ_CHECK(base64->kind == fuzz::json::Value::Kind::kString);
        FUZZ_CHECK(base64_decode(base64->string, &decoded));
    }
    FUZZ_CHECK(decoded == bytes);
}

void check_json_line(const std::string& line, size_t offset, const Fields& fields) {
    fuzz::json::Value object;
    FUZZ_CHECK(fuzz::json::parse(line, &object));
    FUZZ_CHECK(object.kind == fuzz::json::Value::Kind::kObject);
    std::vector<std::string> keys = {"offset", "feature", "detail", "value"};
    const bool feature_utf8 = valid_utf8(fields.feature);
    const bool detail_utf8 = valid_utf8(fields.detail);
    if (!feature_utf8) keys.push_back("feature_base64");
    if (!detail_utf8) keys.push_back("detail_base64");
    FUZZ_CHECK(object.members.size() == keys.size());
    for (size_t i = 0; i < keys.size(); ++i) {
        FUZZ_CHECK(object.members[i].first == ascii16(keys[i]));
    }
    const auto member = [&](size_t i) { return &object.members[i].second; };

    FUZZ_CHECK(member(0)->kind == fuzz::json::Value::Kind::kNumber);
    FUZZ_CHECK(member(0)->number == std::to_string(offset));
    size_t base64 = 4;
    check_field(*member(1), feature_utf8 ? nullptr : member(base64++), fields.feature);
    check_field(*member(2), detail_utf8 ? nullptr : member(base64++), fields.detail);
    FUZZ_CHECK(member(3)->kind == fuzz::json::Value::Kind::kNumber);
    FUZZ_CHECK(member(3)->number == fields.value);
}

// The lines of a stream, each without its newline; the stream ends in one when it is not empty.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    FUZZ_CHECK(start == text.size());
    return lines;
}

// Runs the listing on the spool file; its two streams in |out| and |err|.
int list(std::string* out, std::string* err) {
    char* out_text = nullptr;
    char* err_text = nullptr;
    size_t out_size = 0, err_size = 0;
    FILE* const out_stream = open_memstream(&out_text, &out_size);
    FILE* const err_stream = open_memstream(&err_text, &err_size);
    FUZZ_CHECK(out_stream != nullptr && err_stream != nullptr);
    const int status = velk_spool::list_spool(spool_path.c_str(), out_stream, err_stream);
    FUZZ_CHECK(fclose(out_stream) == 0 && fclose(err_stream) == 0);
    out->assign(out_text, out_size);
    err->assign(err_text, err_size);
    free(out_text);
    free(err_text);
    return status;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    spool_fd = memfd_create("velk-spool-fuzz", MFD_CLOEXEC);
    FUZZ_CHECK(spool_fd >= 0);
    spool_path = "/proc/self/fd/" + std::to_string(spool_fd);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string file(reinterpret_cast<const char*>(data), size);
    FUZZ_CHECK(ftruncate(spool_fd, 0) == 0);
    FUZZ_CHECK(pwrite(spool_fd, file.data(), file.size(), 0) == static_cast<ssize_t>(file.size()));

    std::string out, err;
    const int status = list(&out, &err);
    const std::vector<std::string> json_lines = lines_of(out);
    const std::vector<std::string> damage_lines = lines_of(err);

    size_t next_json = 0, next_damage = 0;
    bool damaged = false;
    for (size_t start = 0; start < file.size();) {
        const size_t newline = file.find('\n', start);
        const bool terminated = newline != std::string::npos;
        const size_t end = terminated ? newline + 1 : file.size();
        const size_t torn = torn_record_start(file.substr(start, end - start), start, terminated);
        if (torn > 0) {
            damaged = true;
            FUZZ_CHECK(next_damage < damage_lines.size());
            FUZZ_CHECK(damage_lines[next_damage++] ==
                       "velk-spool: " + spool_path + ": offset " + std::to_string(start) +
                               ": no newline before the record at offset " +
                               std::to_string(start + torn) + " (record cut short)");
            start += torn;
        }
        Fields fields;
        const std::string problem = damage(file.substr(start, end - start), terminated, &fields);
        if (problem.empty()) {
            FUZZ_CHECK(next_json < json_lines.size());
            check_json_line(json_lines[next_json++], start, fields);
        } else {
            damaged = true;
            FUZZ_CHECK(next_damage < damage_lines.size());
            const std::string expected =
                    "velk-spool: " + spool_path + ": offset " + std::to_string(start) + ": ";
            const std::string& line = damage_lines[next_damage++];
            FUZZ_CHECK(starts_with(line, expected + problem));
            // Only a value's problem goes on, with the value quoted.
            FUZZ_CHECK(line.size() == expected.size() + problem.size() ||
                       starts_with(problem, "value "));
        }
        start = end;
    }
    FUZZ_CHECK(next_json == json_lines.size());
    FUZZ_CHECK(next_damage == damage_lines.size());
    FUZZ_CHECK(status == (damaged ? 1 : 0));
    return 0;
}
