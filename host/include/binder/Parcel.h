// Host stand-in for the platform's parcel with Android 9's byte layout: little-endian values,
// every write padded with zeros to a multiple of 4 bytes. Reads past the end fail; they never
// touch memory outside the data. Reads at a position that is not a multiple of 4 fail too,
// leaving the position where it is.
#pragma once

#include <utils/Errors.h>
#include <utils/String16.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace android {

class IBinder;

class Parcel {
  public:
    Parcel();
    ~Parcel();
    Parcel(const Parcel&) = delete;
    Parcel& operator=(const Parcel&) = delete;

    const uint8_t* data() const;
    size_t dataSize() const;
    size_t dataAvail() const;
    size_t dataPosition() const;
    // Const, as on the platform, so that a receiver can rewind the parcel it was handed.
    void setDataPosition(size_t position) const;
    // Replaces the content by a copy of |buffer| and rewinds.
    status_t setData(const uint8_t* buffer, size_t size);
    // Makes room for |size| bytes of data at once, so that writes up to that size never
    // reallocate. Never shrinks; BAD_VALUE beyond the largest parcel, NO_MEMORY without room.
    status_t setDataCapacity(size_t size);

    // The header of an interface call: the strict-mode policy word, then |interface|.
    status_t writeInterfaceToken(const String16& interface);
    // Reads what writeInterfaceToken wrote; true only when the token is |interface|.
    bool enforceInterface(const String16& interface) const;
    // enforceInterface with the descriptor of |binder|, as generated service code calls it.
    bool checkInterface(IBinder* binder) const;

    status_t writeInt32(int32_t value);
    status_t writeInt64(int64_t value);
    status_t writeString16(const String16& value);
    // A null |units| writes the null string, a length of -1 alone.
    status_t writeString16(const char16_t* units, size_t size);

    // The value, or 0 when too few bytes are left.
    int32_t readInt32() const;
    int64_t readInt64() const;
    // NOT_ENOUGH_DATA, leaving the position alone, when too few bytes are left.
    status_t readInt32(int32_t* value) const;
    status_t readInt64(int64_t* value) const;
    // Empty for a null string and for one that runs past the end.
    String16 readString16() const;
    // UNEXPECTED_NULL for a null string and for one that runs past the end, as on the platform.
    status_t readString16(String16* value) const;
    // The units inside the parcel, valid until it changes; null for a null string and for one
    // that runs past the end.
    const char16_t* readString16Inplace(size_t* size) const;

  private:
    status_t writeAligned(const void* bytes, size_t size);
    // Room for |size| bytes, padded, at the position: where they go, or null past the limit.
    uint8_t* writeInplace(size_t size);
    // The next |size| bytes, padded, or null when they are not all there.
    const uint8_t* readInplace(size_t size) const;

    struct FreeBytes {
        void operator()(uint8_t* bytes) const;
    };
    // Room for at least |capacity| bytes, keeping the data; false when there is no memory.
    bool reserve(size_t capacity);

    // Taken with malloc, as on the platform, so that running out of memory is a status.
    std::unique_ptr<uint8_t, FreeBytes> data_;
    size_t capacity_ = 0;
    size_t size_ = 0;
    mutable size_t position_ = 0;
};

}  // namespace android
