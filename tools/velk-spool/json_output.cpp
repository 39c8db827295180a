/*
 * Turns a well-formed spool record into one line of JSON without losing bytes that a JSON string
 * cannot carry. json_line writes the keys in order and passes feature and detail to append_field,
 * where append_json_string copies, escapes or replaces bytes as valid_sequence judges them. A
 * field that fails that check is also encoded in base64 into a second string, which json_line adds
 * after the value. Everything is appended to strings the caller owns, and no state is kept between
 * calls.
 */
#include "json_output.h"

#include <cstdint>
#include <cstdio>

namespace velk_spool {
namespace {

constexpr char kReplacement[] = "\xef\xbf\xbd";  // U+FFFD in UTF-8

bool continuation(unsigned char byte) {
    return byte >= 0x80 && byte <= 0xBF;
}

// The length of the valid UTF-8 sequence at the start of |bytes|, or 0 when there is none:
// no overlong forms, no surrogates, nothing above U+10FFFF.
size_t valid_sequence(std::string_view bytes) {
    // char may be signed, and bytes from 0x80 up would then compare as negative. |bytes| must not
    // be empty: at(0) is read unchecked.
    const auto at = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = at(0);
    if (lead < 0x80) return 1;
    size_t size = 0;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    // 0xC0 and 0xC1 are left out: they could only start overlong forms of ASCII.
    if (lead >= 0xC2 && lead <= 0xDF) {
        size = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        size = 3;
        // The second byte alone settles these cases: 0xE0 0x80 would start an overlong form, and
        // 0xED 0xA0 a surrogate from U+D800 up.
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        size = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    // The size is tested first, so a sequence cut off by the end of the field gives 0 instead of a
    // read past it.
    if (bytes.size() < size || at(1) < low || at(1) > high) return 0;
    for (size_t i = 2; i < size; ++i) {
        if (!continuation(at(i))) return 0;
    }
    return size;
}

void append_escaped(std::string* out, unsigned char byte) {
    switch (byte) {
        case '"': *out += "\\\""; return;
        case '\\': *out += "\\\\"; return;
        case '\n': *out += "\\n"; return;
        case '\t': *out += "\\t"; return;
        case '\r': *out += "\\r"; return;
        default: {
            char escape[8];
            snprintf(escape, sizeof(escape), "\\u%04x", byte);
            *out += escape;
            return;
        }
    }
}

bool needs_escape(unsigned char byte) {
    return byte < 0x20 || byte == 0x7F || byte == '"' || byte == '\\';
}

void append_field(std::string* line, const char* name, std::string_view bytes,
                  std::string* base64_keys) {
    *line += ",\"";
    *line += name;
    *line += "\":";
    // The string is complete either way; false only means that it lost bytes, so the exact ones
    // must follow in base64.
    if (append_json_string(line, bytes)) return;
    *base64_keys += ",\"";
    *base64_keys += name;
    *base64_keys += "_base64\":\"";
    append_base64(base64_keys, bytes);
    *base64_keys += '"';
}

}  // namespace

bool append_json_string(std::string* out, std::string_view bytes) {
    bool valid = true;
    *out += '"';
    while (!bytes.empty()) {
        const unsigned char byte = static_cast<unsigned char>(bytes.front());
        const size_t size = valid_sequence(bytes);
        if (size == 0) {
            valid = false;
            *out += kReplacement;
            // Only one byte is skipped, so a valid character right after a broken sequence
            // survives: 0xE2 0x82 0x41 gives two U+FFFD and then "A".
            bytes.remove_prefix(1);
        } else if (size == 1 && needs_escape(byte)) {
            append_escaped(out, byte);
            bytes.remove_prefix(1);
        } else {
            out->append(bytes.data(), size);
            bytes.remove_prefix(size);
        }
    }
    *out += '"';
    return valid;
}

void append_base64(std::string* out, std::string_view bytes) {
    static constexpr char kAlphabet[] =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const uint32_t group = static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16 |
                               static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1]))
                                       << 8 |
                               static_cast<unsigned char>(bytes[i + 2]);
        *out += kAlphabet[group >> 18];
        *out += kAlphabet[(group >> 12) & 0x3F];
        *out += kAlphabet[(group >> 6) & 0x3F];
        *out += kAlphabet[group & 0x3F];
    }
    const size_t rest = bytes.size() - i;
    if (rest == 0) return;
    // One or two bytes are left, padded with zero bits: "M" (0x4D) gives indexes 19 and 16, so
    // "TQ==".
    uint32_t group = static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    if (rest == 2) group |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    *out += kAlphabet[group >> 18];
    *out += kAlphabet[(group >> 12) & 0x3F];
    *out += rest == 2 ? kAlphabet[(group >> 6) & 0x3F] : '=';
    *out += '=';
}

std::string json_line(uint64_t offset, const Record& record) {
    std::string line = "{\"offset\":" + std::to_string(offset);
    std::string base64_keys;
    append_field(&line, "feature", record.feature, &base64_keys);
    append_field(&line, "detail", record.detail, &base64_keys);
    // Checked to be "%ld" text, so it is a JSON number as it stands, exact for every int64.
    line += ",\"value\":";
    line += record.value;
    line += base64_keys;
    line += "}\n";
    return line;
}

}  // namespace velk_spool
