// velk-service's reading of arbitrary datagrams. A datagram is a transaction header (code,
// flags) and the parcel's bytes; one shorter than the header never reaches the service. Each
// is read here as well, by a model of the message layout, independent of the parcel: a
// well-formed message must give one line of valid JSON whose strings are exactly the UTF-16
// units sent, and anything else must be refused, for the first reason that applies.
#include <binder/IBinder.h>
#include <binder/Parcel.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "support/check.h"
#include "support/json.h"
#include "velk_message.h"

namespace {

using fuzz::json::Value;

// The datagram carries neither id: both are handed to decode_message and must come back as the
// line's last two members.
constexpr uid_t kCallerUid = 1203;
constexpr pid_t kCallerPid = 4242;
constexpr char16_t kInterface[] = u"com.quendar.android.velk.aidl.IVelkService";

// Null and empty are different values here: a length of -1 sets null, while a length of 0 leaves
// null false and units empty, and the JSON must keep them apart as null and "".
struct Field {
    bool null = false;
    std::u16string units;
};

// A null refusal means the message is well formed. After a refusal the fields may be partly
// filled, so they are compared only for an accepted message.
struct Expected {
    const char* refusal = nullptr;
    android::status_t status = android::OK;
    Field feature;
    Field detail;
    int64_t value = 0;
};

// Reads the values in sequence. Each read checks what is left before it moves at_, so at_ never
// passes size_ and the unsigned size_ - at_ cannot wrap. Every successful read advances by a
// multiple of 4, which keeps the next value aligned relative to data_.
class Layout {
  public:
    Layout(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    bool int32(int32_t* value) {
        if (size_ - at_ < 4) return false;
        memcpy(value, data_ + at_, 4);
        at_ += 4;
        return true;
    }

    bool int64(int64_t* value) {
        if (size_ - at_ < 8) return false;
        memcpy(value, data_ + at_, 8);
        at_ += 8;
        return true;
    }

    // A length of -1 is a null string; any other negative length, or units and their zero
    // unit running past the end, is no string.
    bool string(Field* field) {
        int32_t length = 0;
        if (!int32(&length)) return false;
        if (length == -1) {
            field->null = true;
            return true;
        }
        // The largest int32 is refused too, because adding the zero unit to it would no longer fit
        // an int32.
        if (length < 0 || length == std::numeric_limits<int32_t>::max()) return false;
        // Units plus the zero unit, two bytes each, rounded up to 4: length 2 gives 6 bytes and
        // takes 8, length 3 gives 8 and takes 8, length 0 gives 2 and takes 4.
        const size_t bytes = ((static_cast<size_t>(length) + 1) * 2 + 3) / 4 * 4;
        if (size_ - at_ < bytes) return false;
        for (int32_t i = 0; i < length; ++i) {
            char16_t unit = 0;
            // Copied rather than read through a char16_t pointer, since the fuzzer's buffer
            // promises no alignment. The zero unit and the padding are skipped without looking at
            // their values.
            memcpy(&unit, data_ + at_ + 2 * static_cast<size_t>(i), 2);
            field->units += unit;
        }
        at_ += bytes;
        return true;
    }

  private:
    const uint8_t* const data_;
    const size_t size_;
    size_t at_ = 0;
};

// The checks run in the order in which the service must report them: a datagram with several
// defects has to yield the status and the words of the first one, so reordering them changes the
// verdict.
Expected expect(uint32_t code, uint32_t flags, const uint8_t* data, size_t size) {
    Expected expected;
    const auto refuse = [&](android::status_t status, const char* why) {
        expected.status = status;
        expected.refusal = why;
        return expected;
    };
    if (code != 1) return refuse(android::UNKNOWN_TRANSACTION, "unknown transaction code");
    if ((flags & 1) == 0) return refuse(android::BAD_VALUE, "not one-way");
    Layout layout(data, size);
    int32_t strict_policy = 0;
    // Only this one bit is tested; the other bits of the word may have any value.
    if (!layout.int32(&strict_policy) || (strict_policy & 0x00400000) == 0) {
        return refuse(android::BAD_TYPE, "no strict-mode header");
    }
    Field token;
    if (!layout.string(&token) || token.null || token.units != kInterface) {
        return refuse(android::PERMISSION_DENIED, "wrong or missing interface token");
    }
    // A null feature or detail is read successfully and is no ground for refusal, unlike a null
    // token.
    if (!layout.string(&expected.feature)) {
        return refuse(android::BAD_VALUE, "feature cut short");
    }
    if (!layout.string(&expected.detail)) return refuse(android::BAD_VALUE, "detail cut short");
    if (!layout.int64(&expected.value)) return refuse(android::BAD_VALUE, "value cut short");
    // Bytes left over after the value are not looked at, so a longer datagram is still well
    // formed.
    return expected;
}

// Compares UTF-16 units rather than converted text, so an unpaired surrogate has to survive the
// trip through JSON unchanged.
void check_field(const Value& value, const Field& field) {
    if (field.null) {
        FUZZ_CHECK(value.kind == Value::Kind::kNull);
    } else {
        FUZZ_CHECK(value.kind == Value::Kind::kString);
        FUZZ_CHECK(value.string == field.units);
    }
}

// Compares the digits as text: a 64-bit value beyond 2^53 could be rounded if it went through a
// double.
void check_number(const Value& value, const std::string& text) {
    FUZZ_CHECK(value.kind == Value::Kind::kNumber);
    FUZZ_CHECK(value.number == text);
}

std::string decimal(int64_t value) {
    char text[32];
    snprintf(text, sizeof(text), "%" PRId64, value);
    return text;
}

// The reader of the oracle must itself tell JSON from what is not.
void check_json_reader() {
    const char* const valid[] = {
            "{}",
            "[]",
            "0",
            "-0.5e+10",
            "\"\"",
            "true",
            " null ",
            "{\"a\":[1,{\"b\":\"\\ud800\"}]}",
            "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"",
            "\"\\\"\\\\\\/\\b\\f\\n\\r\\t\\u00e9\"",
    };
    // Besides broken syntax, these hold malformed UTF-8: an overlong form (C0 AF), an encoded
    // surrogate (ED A0 80), a code point above U+10FFFF (F4 90 80 80), a lone continuation byte
    // and a sequence cut short.
    const char* const invalid[] = {
            "",
            "{",
            "{\"a\"}",
            "{\"a\":1,}",
            "[1,]",
            "01",
            "1.",
            "+1",
            ".5",
            "1e",
            "\"\n\"",
            "\"\\x\"",
            "\"\\u12\"",
            "\"\xC0\xAF\"",
            "\"\xED\xA0\x80\"",
            "\"\xF4\x90\x80\x80\"",
            "\"\x80\"",
            "\"\xE2\x82\"",
            "tru",
            "{} {}",
            "nul",
            "{\"a\" 1}",
            "'a'",
            "\"abc",
    };
    Value value;
    for (const char* text : valid) FUZZ_CHECK(fuzz::json::parse(text, &value));
    for (const char* text : invalid) FUZZ_CHECK(!fuzz::json::parse(text, &value));
    // The escaped pair and the four raw bytes name the same character, so each must give the units
    // D83D DE00, five units in all with the leading letter.
    FUZZ_CHECK(fuzz::json::parse("\"a\\ud83d\\ude00\xF0\x9F\x98\x80\"", &value));
    FUZZ_CHECK(value.string == (std::u16string{u'a', 0xD83D, 0xDE00, 0xD83D, 0xDE00}));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    // Runs once, before any input, and aborts on a mistake, so that no later verdict rests on a
    // faulty JSON reader.
    check_json_reader();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint32_t header[2];
    // An input of exactly 8 bytes goes on with an empty parcel.
    if (size < sizeof(header)) return 0;
    memcpy(header, data, sizeof(header));
    const uint8_t* const bytes = data + sizeof(header);
    const size_t bytes_size = size - sizeof(header);
    android::Parcel parcel;
    FUZZ_CHECK(parcel.setData(bytes, bytes_size) == android::OK);

    const velk_service::DecodedMessage message =
            velk_service::decode_message(header[0], header[1], parcel, kCallerUid, kCallerPid);
    const Expected expected = expect(header[0], header[1], bytes, bytes_size);
    FUZZ_CHECK(message.status == expected.status);
    if (expected.refusal != nullptr) {
        // The reason is compared by its characters, not its address, after ruling out null for
        // strcmp.
        FUZZ_CHECK(message.refusal != nullptr && strcmp(message.refusal, expected.refusal) == 0);
        FUZZ_CHECK(message.line.empty());
        return 0;
    }
    FUZZ_CHECK(message.refusal == nullptr);
    // One line: the newline at its end and nowhere else.
    FUZZ_CHECK(!message.line.empty() && message.line.back() == '\n');
    const std::string json = message.line.substr(0, message.line.size() - 1);
    FUZZ_CHECK(json.find('\n') == std::string::npos);
    Value line;
    FUZZ_CHECK(fuzz::json::parse(json, &line));
    FUZZ_CHECK(line.kind == Value::Kind::kObject);
    // The count is checked before the members are indexed, and together with the names in order it
    // rules out extra or repeated members.
    FUZZ_CHECK(line.members.size() == 5);
    const char16_t* const names[] = {u"feature", u"detail", u"value", u"uid", u"pid"};
    for (size_t i = 0; i < 5; ++i) FUZZ_CHECK(line.members[i].first == names[i]);
    check_field(line.members[0].second, expected.feature);
    check_field(line.members[1].second, expected.detail);
    check_number(line.members[2].second, decimal(expected.value));
    check_number(line.members[3].second, std::to_string(kCallerUid));
    check_number(line.members[4].second, std::to_string(kCallerPid));
    return 0;
}
