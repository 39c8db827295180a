// Every read of the host parcel at every position of arbitrary bytes, against a model of the
// layout stated here: a value starts at a multiple of 4 and must lie wholly inside the data;
// a string is an int32 length in UTF-16 units (-1 for null), the units and a zero unit, padded
// to 4. A read that fails leaves its outputs alone; one that fails before its first int32 also
// leaves the position where it was.
#include <binder/Parcel.h>
#include <utils/String16.h>

#include <cstdint>
#include <cstring>
#include <limits>

#include "support/check.h"

namespace {

using android::Parcel;
using android::String16;

constexpr size_t padded(size_t size) {
    return (size + 3) & ~static_cast<size_t>(3);
}

class Model {
  public:
    Model(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    // Whether |count| bytes can be read at |position|.
    bool fits(size_t position, size_t count) const {
        return position % 4 == 0 && position <= size_ && padded(count) <= size_ - position;
    }

    template <typename T>
    T value_at(size_t position) const {
        T value;
        memcpy(&value, data_ + position, sizeof(value));
        return value;
    }

    struct String {
        bool ok = false;
        size_t units_at = 0;  // offset of the first unit
        size_t size = 0;      // in units
        size_t end = 0;       // position after the read
    };

    // A string read at |position|, null strings failing as they do for the parcel.
    String string_at(size_t position) const {
        String string;
        string.end = position;
        if (!fits(position, 4)) return string;
        const int32_t length = value_at<int32_t>(position);
        string.end = position + 4;
        if (length < 0 || length == std::numeric_limits<int32_t>::max()) return string;
        const size_t bytes = (static_cast<size_t>(length) + 1) * 2;
        if (!fits(position + 4, bytes)) return string;
        string.ok = true;
        string.units_at = position + 4;
        string.size = static_cast<size_t>(length);
        string.end = position + 4 + padded(bytes);
        return string;
    }

    bool units_equal(const String& string, const char16_t* units, size_t size) const {
        if (string.size != size) return false;
        for (size_t i = 0; i < size; ++i) {
            if (value_at<char16_t>(string.units_at + 2 * i) != units[i]) return false;
        }
        return true;
    }

  private:
    const uint8_t* const data_;
    const size_t size_;
};

void check_int32(const Parcel& parcel, const Model& model, size_t position) {
    const bool ok = model.fits(position, 4);
    parcel.setDataPosition(position);
    int32_t value = 0x5a5a5a5a;
    const android::status_t status = parcel.readInt32(&value);
    FUZZ_CHECK((status == android::OK) == ok);
    FUZZ_CHECK(value == (ok ? model.value_at<int32_t>(position) : 0x5a5a5a5a));
    FUZZ_CHECK(parcel.dataPosition() == (ok ? position + 4 : position));

    parcel.setDataPosition(position);
    FUZZ_CHECK(parcel.readInt32() == (ok ? model.value_at<int32_t>(position) : 0));
    FUZZ_CHECK(parcel.dataPosition() == (ok ? position + 4 : position));
}

void check_int64(const Parcel& parcel, const Model& model, size_t position) {
    const bool ok = model.fits(position, 8);
    parcel.setDataPosition(position);
    int64_t value = 0x5a5a5a5a5a5a5a5a;
    const android::status_t status = parcel.readInt64(&value);
    FUZZ_CHECK((status == android::OK) == ok);
    FUZZ_CHECK(value == (ok ? model.value_at<int64_t>(position) : 0x5a5a5a5a5a5a5a5a));
    FUZZ_CHECK(parcel.dataPosition() == (ok ? position + 8 : position));

    parcel.setDataPosition(position);
    FUZZ_CHECK(parcel.readInt64() == (ok ? model.value_at<int64_t>(position) : 0));
    FUZZ_CHECK(parcel.dataPosition() == (ok ? position + 8 : position));
}

void check_string16(const Parcel& parcel, const Model& model, size_t position) {
    const Model::String expected = model.string_at(position);

    parcel.setDataPosition(position);
    size_t size = 12345;
    const char16_t* const units = parcel.readString16Inplace(&size);
    FUZZ_CHECK((units != nullptr) == expected.ok);
    FUZZ_CHECK(parcel.dataPosition() == expected.end);
    if (expected.ok) {
        FUZZ_CHECK(reinterpret_cast<const uint8_t*>(units) == parcel.data() + expected.units_at);
        FUZZ_CHECK(model.units_equal(expected, units, size));
    } else {
        FUZZ_CHECK(size == 0);
    }

    parcel.setDataPosition(position);
    String16 value(u"kept");
    const android::status_t status = parcel.readString16(&value);
    FUZZ_CHECK((status == android::OK) == expected.ok);
    FUZZ_CHECK(expected.ok ? status == android::OK : status == android::UNEXPECTED_NULL);
    FUZZ_CHECK(parcel.dataPosition() == expected.end);
    if (expected.ok) {
        FUZZ_CHECK(model.units_equal(expected, value.string(), value.size()));
    } else {
        FUZZ_CHECK(value == String16(u"kept"));
    }

    parcel.setDataPosition(position);
    const String16 returned = parcel.readString16();
    FUZZ_CHECK(parcel.dataPosition() == expected.end);
    if (expected.ok) {
        FUZZ_CHECK(model.units_equal(expected, returned.string(), returned.size()));
    } else {
        FUZZ_CHECK(returned.size() == 0);
    }
}

void check_interface(const Parcel& parcel, const Model& model, size_t position) {
    static const String16 kInterface(u"ab");
    bool ok = false;
    size_t end = position;
    if (model.fits(position, 4)) {
        const Model::String token = model.string_at(position + 4);
        ok = token.ok && model.units_equal(token, kInterface.string(), kInterface.size());
        end = token.end;
    }
    parcel.setDataPosition(position);
    FUZZ_CHECK(parcel.enforceInterface(kInterface) == ok);
    FUZZ_CHECK(parcel.dataPosition() == end);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Parcel parcel;
    FUZZ_CHECK(parcel.setData(data, size) == android::OK);
    FUZZ_CHECK(parcel.dataSize() == size && parcel.dataPosition() == 0);
    FUZZ_CHECK(size == 0 || memcmp(parcel.data(), data, size) == 0);
    const Model model(data, size);
    // A little past the end too: positions beyond the data must fail as cleanly.
    for (size_t position = 0; position <= size + 8; ++position) {
        parcel.setDataPosition(position);
        FUZZ_CHECK(parcel.dataAvail() == (position < size ? size - position : 0));
        check_int32(parcel, model, position);
        check_int64(parcel, model, position);
        check_string16(parcel, model, position);
        check_interface(parcel, model, position);
    }
    return 0;
}
