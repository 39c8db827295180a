// Host stand-in for the platform's UTF-16 string, converting from UTF-8 by the platform's rules.
#pragma once

#include <cstddef>
#include <string>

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
    String16(const String16& other) = default;
    String16(String16&& other) noexcept = default;
    String16& operator=(const String16& other) = default;
    String16& operator=(String16&& other) noexcept = default;
    ~String16() = default;

    // Never null; followed by a zero unit.
    const char16_t* string() const { return units_.c_str(); }
    // In UTF-16 units.
    size_t size() const { return units_.size(); }
    // As on the platform: a String16 passes wherever its units are wanted.
    operator const char16_t*() const { return units_.c_str(); }

    bool operator==(const String16& other) const { return units_ == other.units_; }
    bool operator!=(const String16& other) const { return units_ != other.units_; }

  private:
    std::u16string units_;
};

}  // namespace android
