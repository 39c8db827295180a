#include <binder/IBinder.h>
#include <binder/Parcel.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace android {
namespace {

// What a plain native thread sends: no policy, only the "gather penalties" bit.
constexpr int32_t kStrictModePenaltyGather = 0x40 << 16;

// Sizes are kept within int32, as on the platform, so that no sum below can wrap.
constexpr size_t kMaxDataSize = std::numeric_limits<int32_t>::max();

constexpr size_t padded(size_t size) {
    return (size + 3) & ~static_cast<size_t>(3);
}

}  // namespace

void Parcel::FreeBytes::operator()(uint8_t* bytes) const {
    free(bytes);
}

Parcel::Parcel() = default;

Parcel::~Parcel() = default;

const uint8_t* Parcel::data() const {
    return data_.get();
}

size_t Parcel::dataSize() const {
    return size_;
}

size_t Parcel::dataAvail() const {
    return position_ < size_ ? size_ - position_ : 0;
}

size_t Parcel::dataPosition() const {
    return position_;
}

void Parcel::setDataPosition(size_t position) const {
    position_ = position;
}

status_t Parcel::setData(const uint8_t* buffer, size_t size) {
    if (size > kMaxDataSize) return BAD_VALUE;
    if (buffer == nullptr && size > 0) return BAD_VALUE;
    if (!reserve(size)) return NO_MEMORY;
    if (size > 0) memcpy(data_.get(), buffer, size);
    size_ = size;
    position_ = 0;
    return OK;
}

status_t Parcel::setDataCapacity(size_t size) {
    if (size > kMaxDataSize) return BAD_VALUE;
    return reserve(size) ? OK : NO_MEMORY;
}

bool Parcel::reserve(size_t capacity) {
    if (capacity <= capacity_) return true;
    void* const grown = realloc(data_.get(), capacity);
    if (grown == nullptr) return false;
    static_cast<void>(data_.release());
    data_.reset(static_cast<uint8_t*>(grown));
    capacity_ = capacity;
    return true;
}

status_t Parcel::writeInterfaceToken(const String16& interface) {
    const status_t status = writeInt32(kStrictModePenaltyGather);
    if (status != OK) return status;
    return writeString16(interface);
}

bool Parcel::enforceInterface(const String16& interface) const {
    int32_t strict_policy = 0;
    if (readInt32(&strict_policy) != OK) return false;
    size_t size = 0;
    const char16_t* const token = readString16Inplace(&size);
    return token != nullptr && size == interface.size() &&
           memcmp(token, interface.string(), size * sizeof(char16_t)) == 0;
}

bool Parcel::checkInterface(IBinder* binder) const {
    return enforceInterface(binder->getInterfaceDescriptor());
}

uint8_t* Parcel::writeInplace(size_t size) {
    const size_t total = padded(size);
    if (size > kMaxDataSize || position_ > kMaxDataSize || total > kMaxDataSize - position_) {
        return nullptr;
    }
    // A write lands at the position, growing the data as needed, as on the platform. The room
    // grows by half as much again, so that a parcel written field by field moves seldom.
    const size_t end = position_ + total;
    if (end > capacity_ &&
        !reserve(std::max(end, std::min(kMaxDataSize, capacity_ + capacity_ / 2)))) {
        return nullptr;
    }
    // A write past the end leaves zeros in the gap.
    if (position_ > size_) memset(data_.get() + size_, 0, position_ - size_);
    uint8_t* const at = data_.get() + position_;
    // The padding is the end of the last word, which the caller's bytes then partly cover.
    if (total != size) memset(at + total - sizeof(uint32_t), 0, sizeof(uint32_t));
    position_ = end;
    if (size_ < end) size_ = end;
    return at;
}

status_t Parcel::writeAligned(const void* bytes, size_t size) {
    uint8_t* const at = writeInplace(size);
    if (at == nullptr) return NO_MEMORY;
    memcpy(at, bytes, size);
    return OK;
}

status_t Parcel::writeInt32(int32_t value) {
    return writeAligned(&value, sizeof(value));
}

status_t Parcel::writeInt64(int64_t value) {
    return writeAligned(&value, sizeof(value));
}

status_t Parcel::writeString16(const String16& value) {
    return writeString16(value.string(), value.size());
}

status_t Parcel::writeString16(const char16_t* units, size_t size) {
    if (units == nullptr) return writeInt32(-1);
    if (size >= kMaxDataSize / sizeof(char16_t)) return BAD_VALUE;
    status_t status = writeInt32(static_cast<int32_t>(size));
    if (status != OK) return status;
    // The units and their zero terminator in one padded write.
    uint8_t* const at = writeInplace((size + 1) * sizeof(char16_t));
    if (at == nullptr) return NO_MEMORY;
    memcpy(at, units, size * sizeof(char16_t));
    memset(at + size * sizeof(char16_t), 0, sizeof(char16_t));
    return OK;
}

const uint8_t* Parcel::readInplace(size_t size) const {
    const size_t total = padded(size);
    // Every write ends on a multiple of 4, so a value can only start there; elsewhere the units
    // of a string would not even be aligned for char16_t.
    if (position_ % 4 != 0) return nullptr;
    if (size > kMaxDataSize || position_ > size_ || total > size_ - position_) {
        return nullptr;
    }
    const uint8_t* const at = data_.get() + position_;
    position_ += total;
    return at;
}

status_t Parcel::readInt32(int32_t* value) const {
    const uint8_t* const at = readInplace(sizeof(*value));
    if (at == nullptr) return NOT_ENOUGH_DATA;
    memcpy(value, at, sizeof(*value));
    return OK;
}

status_t Parcel::readInt64(int64_t* value) const {
    const uint8_t* const at = readInplace(sizeof(*value));
    if (at == nullptr) return NOT_ENOUGH_DATA;
    memcpy(value, at, sizeof(*value));
    return OK;
}

int32_t Parcel::readInt32() const {
    int32_t value = 0;
    readInt32(&value);
    return value;
}

int64_t Parcel::readInt64() const {
    int64_t value = 0;
    readInt64(&value);
    return value;
}

const char16_t* Parcel::readString16Inplace(size_t* size) const {
    int32_t length = 0;
    if (readInt32(&length) != OK || length < 0 || length == std::numeric_limits<int32_t>::max()) {
        *size = 0;
        return nullptr;
    }
    const uint8_t* const units = readInplace((static_cast<size_t>(length) + 1) * sizeof(char16_t));
    if (units == nullptr) {
        *size = 0;
        return nullptr;
    }
    *size = static_cast<size_t>(length);
    // The data comes from malloc, suitably aligned for char16_t, and readInplace starts only at a
    // multiple of 4, so the units can be used where they are.
    return reinterpret_cast<const char16_t*>(units);
}

status_t Parcel::readString16(String16* value) const {
    size_t size = 0;
    const char16_t* const units = readString16Inplace(&size);
    if (units == nullptr) return UNEXPECTED_NULL;
    *value = String16(units, size);
    return OK;
}

String16 Parcel::readString16() const {
    String16 value;
    readString16(&value);
    return value;
}

}  // namespace android
