// Host stand-in for the platform's UTF-16 string, converting from UTF-8 by the platform's rules.
#pragma once

#include <cstddef>

namespace android {

class String16 {
  public:
    String16();
    // |utf8| up to its NUL.
    explicit String16(const char* utf8);
    // Exactly |size| bytes of |utf8|. Continuation bytes are not checked: each character's size
    // comes from its lead byte alone. When that size runs past the end, the whole result is
    // empty, not only the cut character.
    explicit String16(const char* utf8, size_t size);
    explicit String16(const char16_t* units);
    explicit String16(const char16_t* units, size_t size);
    // Copies share the units, as on the platform: a copy costs a reference, not a conversion.
    String16(const String16& other);
    String16(String16&& other) noexcept;
    String16& operator=(const String16& other);
    String16& operator=(String16&& other) noexcept;
    // Frees the units once no copy holds them.
    ~String16();

    // Never null; followed by a zero unit.
    const char16_t* string() const { return units_; }
    // In UTF-16 units.
    size_t size() const;
    // As on the platform: a String16 passes wherever its units are wanted.
    operator const char16_t*() const { return units_; }

    bool operator==(const String16& other) const;
    bool operator!=(const String16& other) const { return !(*this == other); }

  private:
    // Every string that is not empty keeps its units on the heap, as the platform's does, even
    // a short one: a string destroyed while others still read it is then memory freed, which
    // AddressSanitizer sees, not bytes that stay as they were. The empty string is one static.
    const char16_t* units_;
};

}  // namespace android
