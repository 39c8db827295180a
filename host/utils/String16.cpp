#include <utils/String16.h>

#include <cstring>

namespace android {
namespace {

// The sequence size that the platform reads from a lead byte; 0x80-0xBF stand alone.
size_t sequence_size(unsigned char lead) {
    if (lead < 0xC0) return 1;
    if (lead < 0xE0) return 2;
    if (lead < 0xF0) return 3;
    return 4;
}

char32_t decode(const unsigned char* bytes, size_t size) {
    static constexpr unsigned char kLeadMask[] = {0, 0xFF, 0x1F, 0x0F, 0x07};
    char32_t code_point = bytes[0] & kLeadMask[size];
    for (size_t i = 1; i < size; ++i) code_point = (code_point << 6) | (bytes[i] & 0x3F);
    return code_point;
}

std::u16string from_utf8(const char* utf8, size_t size) {
    if (utf8 == nullptr) return std::u16string();
    const auto* const bytes = reinterpret_cast<const unsigned char*>(utf8);
    // Never more units than bytes: only four-byte characters take two. Written in place and
    // cut to size at the end, so that each unit costs a store, not a growing string's checks.
    std::u16string units(size, u'\0');
    char16_t* const out = &units[0];
    size_t count = 0;
    for (size_t at = 0; at < size;) {
        const size_t next = sequence_size(bytes[at]);
        // A cut last character empties everything, as on the platform.
        if (next > size - at) return std::u16string();
        const char32_t code_point = decode(bytes + at, next);
        if (code_point > 0xFFFF) {
            out[count++] = static_cast<char16_t>((code_point >> 10) + 0xD7C0);
            out[count++] = static_cast<char16_t>((code_point & 0x3FF) + 0xDC00);
        } else {
            out[count++] = static_cast<char16_t>(code_point);
        }
        at += next;
    }
    units.resize(count);
    return units;
}

}  // namespace

String16::String16() = default;

String16::String16(const char* utf8)
    : units_(from_utf8(utf8, utf8 != nullptr ? strlen(utf8) : 0)) {}

String16::String16(const char* utf8, size_t size) : units_(from_utf8(utf8, size)) {}

String16::String16(const char16_t* units)
    : units_(units != nullptr ? std::u16string(units) : std::u16string()) {}

String16::String16(const char16_t* units, size_t size)
    : units_(units != nullptr ? std::u16string(units, size) : std::u16string()) {}

}  // namespace android
