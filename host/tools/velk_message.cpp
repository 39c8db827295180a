/*
 * Turns one binder transaction into one JSON line, or into a refusal made of a status and a
 * reason. decode_message checks the transaction code, the one-way flag and the parcel's header,
 * then reads two strings and a 64-bit integer, adding each to the line as it goes. The parcel's
 * read position carries over from step to step, so the reads must keep the order in which the
 * sender wrote the fields. A failed read discards the partly built line and returns a fresh
 * message from refused.
 */
#include "velk_message.h"

#include <binder/IBinder.h>
#include <utils/String16.h>

#include <cinttypes>
#include <cstdio>

namespace velk_service {
namespace {

constexpr char kInterface[] = "com.quendar.android.velk.aidl.IVelkService";
// Every header that writeInterfaceToken writes carries this bit, whatever the policy.
constexpr int32_t kStrictModePenaltyGather = 0x40 << 16;

void append_escaped_unit(std::string* out, uint32_t unit) {
    char escaped[8];
    snprintf(escaped, sizeof(escaped), "\\u%04" PRIx32, unit);
    *out += escaped;
}

void append_utf8(std::string* out, uint32_t code_point) {
    // The ranges choose one to four bytes; 0x20AC takes three, E2 82 AC. Surrogates are not
    // checked for here, so the caller must pair or escape them first.
    if (code_point < 0x80) {
        *out += static_cast<char>(code_point);
    } else if (code_point < 0x800) {
        *out += static_cast<char>(0xC0 | (code_point >> 6));
        *out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
        *out += static_cast<char>(0xE0 | (code_point >> 12));
        *out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        *out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else {
        *out += static_cast<char>(0xF0 | (code_point >> 18));
        *out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
        *out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        *out += static_cast<char>(0x80 | (code_point & 0x3F));
    }
}

// A JSON string of UTF-16 |units|. A lone surrogate has no UTF-8 form, so it stays an escape:
// the line is valid JSON whatever the sender put in.
void append_json_string(std::string* out, const char16_t* units, size_t size) {
    *out += '"';
    for (size_t i = 0; i < size; ++i) {
        const uint32_t unit = units[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < size && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00));
            // The low half is already consumed; without this step it would come out again as a
            // lone surrogate.
            ++i;
        } else if ((unit >= 0xD800 && unit <= 0xDFFF) || unit < 0x20) {
            append_escaped_unit(out, unit);
        } else if (unit == '"' || unit == '\\') {
            *out += '\\';
            *out += static_cast<char>(unit);
        } else {
            append_utf8(out, unit);
        }
    }
    *out += '"';
}

// A string argument: false when it runs past the end. A null string becomes JSON null, as a
// Java service would see null.
bool append_string_argument(const android::Parcel& data, std::string* out) {
    const size_t start = data.dataPosition();
    int32_t length = 0;
    if (data.readInt32(&length) != android::OK) return false;
    // Told apart here because readString16Inplace returns a null pointer for a null string as well
    // as for a truncated one.
    if (length == -1) {
        *out += "null";
        return true;
    }
    // Back to the length, which readString16Inplace reads again itself.
    data.setDataPosition(start);
    size_t size = 0;
    const char16_t* const units = data.readString16Inplace(&size);
    if (units == nullptr) return false;
    append_json_string(out, units, size);
    return true;
}

// Keeps the pointer, not a copy, so the reason must outlive the message; the callers here pass
// literals.
DecodedMessage refused(android::status_t status, const char* why) {
    DecodedMessage message;
    message.status = status;
    message.refusal = why;
    return message;
}

}  // namespace

DecodedMessage decode_message(uint32_t code, uint32_t flags, const android::Parcel& data, uid_t uid,
                              pid_t pid) {
    if (code != android::IBinder::FIRST_CALL_TRANSACTION) {
        return refused(android::UNKNOWN_TRANSACTION, "unknown transaction code");
    }
    if ((flags & android::IBinder::FLAG_ONEWAY) == 0) {
        return refused(android::BAD_VALUE, "not one-way");
    }
    data.setDataPosition(0);
    int32_t strict_policy = 0;
    if (data.readInt32(&strict_policy) != android::OK ||
        (strict_policy & kStrictModePenaltyGather) == 0) {
        return refused(android::BAD_TYPE, "no strict-mode header");
    }
    // The check above consumed the first header word, and enforceInterface expects to read the
    // header from its start.
    data.setDataPosition(0);
    static const android::String16 interface(kInterface);
    if (!data.enforceInterface(interface)) {
        return refused(android::PERMISSION_DENIED, "wrong or missing interface token");
    }
    DecodedMessage message;
    message.line = "{\"feature\":";
    if (!append_string_argument(data, &message.line)) {
        return refused(android::BAD_VALUE, "feature cut short");
    }
    message.line += ",\"detail\":";
    if (!append_string_argument(data, &message.line)) {
        return refused(android::BAD_VALUE, "detail cut short");
    }
    int64_t value = 0;
    if (data.readInt64(&value) != android::OK) {
        return refused(android::BAD_VALUE, "value cut short");
    }
    char numbers[96];
    // At their longest the three numbers take 20, 10 and 11 characters, 66 with the text around
    // them, so the line's closing brace and newline are not cut off.
    snprintf(numbers, sizeof(numbers), ",\"value\":%" PRId64 ",\"uid\":%u,\"pid\":%d}\n", value,
             static_cast<unsigned>(uid), static_cast<int>(pid));
    message.line += numbers;
    return message;
}

}  // namespace velk_service
