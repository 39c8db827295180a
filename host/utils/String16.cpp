#include <utils/String16.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace android {
namespace {

// What precedes the units of a string on the heap.
struct Buffer {
    std::atomic<int32_t> references;
    size_t size;  // in units, without the zero unit that follows them
};

// The empty string: static, so never freed, and never counted.
struct EmptyString {
    Buffer buffer;
    char16_t zero;
};
EmptyString g_empty = {{{1}, 0}, u'\0'};

const char16_t* empty_units() {
    return &g_empty.zero;
}

Buffer* buffer_of(const char16_t* units) {
    if (units == empty_units()) return &g_empty.buffer;
    return reinterpret_cast<Buffer*>(const_cast<char16_t*>(units)) - 1;
}

// Room for |capacity| units and a zero unit, with one reference; null when there is no memory.
char16_t* allocate(size_t capacity) {
    void* const block = malloc(sizeof(Buffer) + (capacity + 1) * sizeof(char16_t));
    if (block == nullptr) return nullptr;
    Buffer* const buffer = new (block) Buffer{{1}, 0};
    return reinterpret_cast<char16_t*>(buffer + 1);
}

// Ends the units that allocate() gave after |size| of them, at least one.
const char16_t* finish(char16_t* units, size_t size) {
    units[size] = u'\0';
    buffer_of(units)->size = size;
    return units;
}

const char16_t* acquire(const char16_t* units) {
    if (units != empty_units()) {
        buffer_of(units)->references.fetch_add(1, std::memory_order_relaxed);
    }
    return units;
}

void release(const char16_t* units) {
    if (units == empty_units()) return;
    Buffer* const buffer = buffer_of(units);
    if (buffer->references.fetch_sub(1, std::memory_order_acq_rel) == 1) free(buffer);
}

const char16_t* copy_of(const char16_t* units, size_t size) {
    if (units == nullptr || size == 0) return empty_units();
    char16_t* const copy = allocate(size);
    if (copy == nullptr) return empty_units();
    memcpy(copy, units, size * sizeof(char16_t));
    return finish(copy, size);
}

// The sequence size that the platform reads from a lead byte; 0x80-0xBF stand alone.
size_t sequence_size(unsigned char lead) {
    if (lead < 0xC0) return 1;
    if (lead < 0xE0) return 2;
    if (lead < 0xF0) return 3;
    return 4;
}

// The character that starts at |at|, its continuation bytes unchecked, and in |*size| the bytes
// it takes; *size is 0 when it would run past |end|. Kept out of line and called once a
// character in each pass, as the platform's conversion does, so that a String16 costs here
// what it costs on a device: a faster conversion would hide the device's largest cost of a
// long message.
[[gnu::noinline]] char32_t next_character(const unsigned char* at, const unsigned char* end,
                                          size_t* size) {
    static constexpr unsigned char kLeadMask[] = {0, 0xFF, 0x1F, 0x0F, 0x07};
    const size_t length = sequence_size(*at);
    if (length > static_cast<size_t>(end - at)) {
        *size = 0;
        return 0;
    }
    char32_t code_point = at[0] & kLeadMask[length];
    for (size_t i = 1; i < length; ++i) code_point = (code_point << 6) | (at[i] & 0x3F);
    *size = length;
    return code_point;
}

// Two passes, as on the platform: the first counts the UTF-16 units (and finds a cut last
// character, which empties everything), the second converts into a buffer of that size.
const char16_t* from_utf8(const char* utf8, size_t size) {
    if (utf8 == nullptr || size == 0) return empty_units();
    const auto* const begin = reinterpret_cast<const unsigned char*>(utf8);
    const unsigned char* const end = begin + size;
    size_t units = 0;
    for (const unsigned char* at = begin; at < end;) {
        size_t length = 0;
        units += next_character(at, end, &length) > 0xFFFF ? 2 : 1;
        // A cut last character empties the whole string.
        if (length == 0) return empty_units();
        at += length;
    }
    char16_t* const out = allocate(units);
    if (out == nullptr) return empty_units();
    size_t count = 0;
    for (const unsigned char* at = begin; at < end;) {
        size_t length = 0;
        const char32_t code_point = next_character(at, end, &length);
        if (code_point > 0xFFFF) {
            out[count++] = static_cast<char16_t>((code_point >> 10) + 0xD7C0);
            out[count++] = static_cast<char16_t>((code_point & 0x3FF) + 0xDC00);
        } else {
            out[count++] = static_cast<char16_t>(code_point);
        }
        at += length;
    }
    return finish(out, count);
}

size_t length_of(const char16_t* units) {
    size_t size = 0;
    if (units != nullptr) {
        while (units[size] != u'\0') ++size;
    }
    return size;
}

}  // namespace

String16::String16() : units_(empty_units()) {}

String16::String16(const char* utf8)
    : units_(from_utf8(utf8, utf8 != nullptr ? strlen(utf8) : 0)) {}

String16::String16(const char* utf8, size_t size) : units_(from_utf8(utf8, size)) {}

String16::String16(const char16_t* units) : units_(copy_of(units, length_of(units))) {}

String16::String16(const char16_t* units, size_t size) : units_(copy_of(units, size)) {}

String16::String16(const String16& other) : units_(acquire(other.units_)) {}

String16::String16(String16&& other) noexcept : units_(other.units_) {
    other.units_ = empty_units();
}

String16& String16::operator=(const String16& other) {
    const char16_t* const kept = acquire(other.units_);
    release(units_);
    units_ = kept;
    return *this;
}

String16& String16::operator=(String16&& other) noexcept {
    if (this != &other) {
        release(units_);
        units_ = other.units_;
        other.units_ = empty_units();
    }
    return *this;
}

String16::~String16() {
    release(units_);
}

size_t String16::size() const {
    return buffer_of(units_)->size;
}

bool String16::operator==(const String16& other) const {
    const size_t length = size();
    return length == other.size() &&
           (units_ == other.units_ || memcmp(units_, other.units_, length * sizeof(char16_t)) == 0);
}

}  // namespace android
