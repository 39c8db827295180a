#include "spool/value_text.h"

#include <cstring>

namespace velk {
namespace {

// "00" to "99", so that each division takes two digits off instead of one.
struct DigitPairs {
    char text[200];
};

constexpr DigitPairs make_digit_pairs() {
    DigitPairs pairs{};
    for (size_t i = 0; i < 100; ++i) {
        pairs.text[2 * i] = static_cast<char>('0' + i / 10);
        pairs.text[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
    return pairs;
}

constexpr DigitPairs kDigitPairs = make_digit_pairs();

}  // namespace

char* write_value_text(long value, char* end) {
    static_assert(sizeof(long) == 8, "the value is a signed 64-bit long");
    // The magnitude is taken in unsigned arithmetic, where the most negative value has one too.
    unsigned long magnitude = static_cast<unsigned long>(value);
    if (value < 0) magnitude = 0UL - magnitude;
    // The digits come out last first, so they are written from the end: no count beforehand.
    char* start = end;
    while (magnitude >= 100) {
        start -= 2;
        memcpy(start, &kDigitPairs.text[2 * (magnitude % 100)], 2);
        magnitude /= 100;
    }
    if (magnitude >= 10) {
        start -= 2;
        memcpy(start, &kDigitPairs.text[2 * magnitude], 2);
    } else {
        *--start = static_cast<char>('0' + magnitude);
    }
    if (value < 0) *--start = '-';
    return start;
}

}  // namespace velk
