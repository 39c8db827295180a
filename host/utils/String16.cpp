#include <utils/String16.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cstdint>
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

// The number of bytes below 0x80 at the start of |bytes|: characters of one byte and one unit.
size_t ascii_run(const unsigned char* bytes, size_t size) {
    size_t at = 0;
#if defined(__SSE2__)
    for (; size - at >= 16; at += 16) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at));
        if (_mm_movemask_epi8(chunk) != 0) break;
    }
#else
    constexpr uint64_t kHighBits = 0x8080808080808080;
    for (; size - at >= sizeof(uint64_t); at += sizeof(uint64_t)) {
        uint64_t word = 0;
        memcpy(&word, bytes + at, sizeof(word));
        if ((word & kHighBits) != 0) break;
    }
#endif
    while (at < size && bytes[at] < 0x80) ++at;
    return at;
}

// Appends |size| bytes below 0x80 as as many units, widened where they land.
void append_ascii(const unsigned char* bytes, size_t size, std::u16string* units) {
    const size_t start = units->size();
    units->resize(start + size);
    char16_t* const out = &(*units)[start];
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; size - i >= 16; i += 16) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_unpacklo_epi8(chunk, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 8), _mm_unpackhi_epi8(chunk, zero));
    }
#endif
    for (; i < size; ++i) out[i] = bytes[i];
}

std::u16string from_utf8(const char* utf8, size_t size) {
    std::u16string units;
    if (utf8 == nullptr || size == 0) return units;
    const auto* const bytes = reinterpret_cast<const unsigned char*>(utf8);
    // Most text is ASCII, at least at its start: one unit per byte, and no byte there can be
    // the start of a cut character.
    const size_t ascii = ascii_run(bytes, size);

    // Sized first: a cut last character empties everything, as on the platform.
    for (size_t at = ascii; at < size;) {
        const size_t next = sequence_size(bytes[at]);
        if (next > size - at) return units;
        at += next;
    }
    // Never more units than bytes: only four-byte characters take two.
    units.reserve(size);
    append_ascii(bytes, ascii, &units);
    for (size_t at = ascii; at < size;) {
        const size_t next = sequence_size(bytes[at]);
        const char32_t code_point = decode(bytes + at, next);
        if (code_point > 0xFFFF) {
            units.push_back(static_cast<char16_t>((code_point >> 10) + 0xD7C0));
            units.push_back(static_cast<char16_t>((code_point & 0x3FF) + 0xDC00));
        } else {
            units.push_back(static_cast<char16_t>(code_point));
        }
        at += next;
    }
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
