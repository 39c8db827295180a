/*
 * Reads JSON by recursive descent with one cursor, at_, that only moves forward. parse clears the
 * result and starts a Reader; document calls value, which picks a method by the next byte, and
 * object and array call value again for what they hold. A method that returns true leaves at_ just
 * past what it read. One that returns false may leave the cursor and the output half way, and each
 * caller passes the failure straight up.
 */
#include "support/json.h"

#include <cstdint>

namespace fuzz::json {
namespace {

// Bounds the recursion, so that deeply nested input cannot exhaust the stack. The outermost value
// has depth 0, so 65 nested arrays are read only when the innermost is empty, and a 66th fails.
constexpr int kMaxDepth = 64;

class Reader {
  public:
    // Keeps a reference, not a copy: the text must outlive the Reader.
    explicit Reader(const std::string& text) : text_(text) {}

    bool document(Value* out) {
        skip_space();
        if (!value(out, 0)) return false;
        skip_space();
        // Text left over is a failure: "1 2" stops with at_ at 2 of 3.
        return at_ == text_.size();
    }

  private:
    bool more() const { return at_ < text_.size(); }
    // Needs more() to hold. The cast keeps bytes from 0x80 up positive where char is signed, as
    // the range tests in character() and string() require.
    unsigned char peek() const { return static_cast<unsigned char>(text_[at_]); }

    void skip_space() {
        while (more() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) {
            ++at_;
        }
    }

    // Does not look at what follows the word: "truex" passes here and fails in the caller, which
    // finds neither a separator nor the end.
    bool literal(const char* word) {
        for (; *word != '\0'; ++word, ++at_) {
            if (!more() || peek() != static_cast<unsigned char>(*word)) return false;
        }
        return true;
    }

    bool value(Value* out, int depth) {
        if (!more() || depth > kMaxDepth) return false;
        switch (peek()) {
            case '{': return object(out, depth);
            case '[': return array(out, depth);
            case '"': out->kind = Value::Kind::kString; return string(&out->string);
            case 't':
                out->kind = Value::Kind::kBool;
                out->boolean = true;
                return literal("true");
            case 'f':
                out->kind = Value::Kind::kBool;
                out->boolean = false;
                return literal("false");
            case 'n': out->kind = Value::Kind::kNull; return literal("null");
            // Any other byte comes here too; number() refuses what starts with neither '-' nor a
            // digit.
            default: out->kind = Value::Kind::kNumber; return number(&out->number);
        }
    }

    bool object(Value* out, int depth) {
        out->kind = Value::Kind::kObject;
        ++at_;
        skip_space();
        if (more() && peek() == '}') {
            ++at_;
            return true;
        }
        for (;;) {
            skip_space();
            std::pair<std::u16string, Value> member;
            // A key is required after each comma as well, so {"a":1,} fails here.
            if (!more() || peek() != '"' || !string(&member.first)) return false;
            skip_space();
            if (!more() || peek() != ':') return false;
            ++at_;
            skip_space();
            if (!value(&member.second, depth + 1)) return false;
            // A repeated key is kept as another member, so callers can detect duplicates.
            out->members.push_back(std::move(member));
            skip_space();
            if (!more()) return false;
            if (peek() == '}') {
                ++at_;
                return true;
            }
            if (peek() != ',') return false;
            ++at_;
        }
    }

    bool array(Value* out, int depth) {
        out->kind = Value::Kind::kArray;
        ++at_;
        skip_space();
        // The empty array is settled before the loop, because value() refuses ']'; that refusal
        // also rejects [1,].
        if (more() && peek() == ']') {
            ++at_;
            return true;
        }
        for (;;) {
            skip_space();
            Value item;
            if (!value(&item, depth + 1)) return false;
            out->items.push_back(std::move(item));
            skip_space();
            if (!more()) return false;
            if (peek() == ']') {
                ++at_;
                return true;
            }
            if (peek() != ',') return false;
            ++at_;
        }
    }

    bool digits() {
        const size_t start = at_;
        while (more() && peek() >= '0' && peek() <= '9') ++at_;
        return at_ > start;
    }

    // -? (0 | [1-9][0-9]*) (. [0-9]+)? ([eE] [+-]? [0-9]+)?
    bool number(std::string* out) {
        const size_t start = at_;
        if (more() && peek() == '-') ++at_;
        if (!more()) return false;
        // A leading zero ends the integer part: for "01" this reads "0" and leaves the "1" for the
        // caller to refuse.
        if (peek() == '0') {
            ++at_;
        } else if (!digits()) {
            return false;
        }
        if (more() && peek() == '.') {
            ++at_;
            if (!digits()) return false;
        }
        if (more() && (peek() == 'e' || peek() == 'E')) {
            ++at_;
            if (more() && (peek() == '+' || peek() == '-')) ++at_;
            if (!digits()) return false;
        }
        *out = text_.substr(start, at_ - start);
        return true;
    }

    bool hex_unit(char16_t* unit) {
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i, ++at_) {
            if (!more()) return false;
            const unsigned char c = peek();
            uint32_t digit = 0;
            if (c >= '0' && c <= '9') {
                digit = c - '0';
            } else if (c >= 'a' && c <= 'f') {
                digit = c - 'a' + 10;
            } else if (c >= 'A' && c <= 'F') {
                digit = c - 'A' + 10;
            } else {
                return false;
            }
            // Four digits at most give 0xFFFF, so the cast below loses nothing: 00e9 gives 14 * 16
            // + 9 = 233.
            value = value * 16 + digit;
        }
        *unit = static_cast<char16_t>(value);
        return true;
    }

    bool escape(std::u16string* out) {
        ++at_;  // the backslash
        if (!more()) return false;
        const unsigned char c = peek();
        ++at_;
        switch (c) {
            case '"': *out += u'"'; return true;
            case '\\': *out += u'\\'; return true;
            case '/': *out += u'/'; return true;
            case 'b': *out += u'\b'; return true;
            case 'f': *out += u'\f'; return true;
            case 'n': *out += u'\n'; return true;
            case 'r': *out += u'\r'; return true;
            case 't': *out += u'\t'; return true;
            case 'u': {
                char16_t unit = 0;
                if (!hex_unit(&unit)) return false;
                *out += unit;
                return true;
            }
            default: return false;
        }
    }

    // One well-formed UTF-8 character, appended as its UTF-16 units.
    bool character(std::u16string* out) {
        const unsigned char lead = peek();
        size_t count = 0;
        uint32_t code_point = 0;
        uint32_t smallest = 0;
        // The lead byte fixes the count of continuation bytes and the smallest code point that
        // needs that many. 0x80 to 0xC1 and 0xF5 upwards start no well-formed character.
        if (lead < 0x80) {
            *out += static_cast<char16_t>(lead);
            ++at_;
            return true;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            count = 1;
            code_point = lead & 0x1F;
            smallest = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            count = 2;
            code_point = lead & 0x0F;
            smallest = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            count = 3;
            code_point = lead & 0x07;
            smallest = 0x10000;
        } else {
            return false;
        }
        ++at_;
        for (size_t i = 0; i < count; ++i, ++at_) {
            if (!more() || (peek() & 0xC0) != 0x80) return false;
            code_point = (code_point << 6) | (peek() & 0x3F);
        }
        // Catches what the lead byte alone cannot: E0 80 80 gives 0, below 0x800; ED A0 80 gives
        // the surrogate 0xD800; F4 90 80 80 gives 0x110000.
        if (code_point < smallest || code_point > 0x10FFFF ||
            (code_point >= 0xD800 && code_point <= 0xDFFF)) {
            return false;
        }
        if (code_point >= 0x10000) {
            // The 20 bits left are split in two halves of ten: U+1F600 leaves 0xF600, giving
            // 0xD83D and 0xDE00.
            code_point -= 0x10000;
            *out += static_cast<char16_t>(0xD800 + (code_point >> 10));
            *out += static_cast<char16_t>(0xDC00 + (code_point & 0x3FF));
        } else {
            *out += static_cast<char16_t>(code_point);
        }
        return true;
    }

    bool string(std::u16string* out) {
        ++at_;  // the opening quote
        for (;;) {
            if (!more()) return false;
            const unsigned char c = peek();
            if (c == '"') {
                ++at_;
                return true;
            }
            // Control characters must be escaped, so a raw newline inside a string fails.
            if (c < 0x20) return false;
            if (!(c == '\\' ? escape(out) : character(out))) return false;
        }
    }

    const std::string& text_;
    size_t at_ = 0;
};

}  // namespace

// Clearing first matters because the Reader appends to strings, items and members. After false,
// |out| may hold part of the value.
bool parse(const std::string& text, Value* out) {
    *out = Value();
    return Reader(text).document(out);
}

}  // namespace fuzz::json
