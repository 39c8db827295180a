#include "spool/value_text.h"

namespace velk {

char* write_value_text(long value, char* end) {
    static_assert(sizeof(long) == 8, "the value is a signed 64-bit long");
    // The magnitude is taken in unsigned arithmetic, where the most negative value has one too.
    unsigned long magnitude = static_cast<unsigned long>(value);
    if (value < 0) magnitude = 0UL - magnitude;
    // The digits come out last first, so they are written from the end: no count beforehand.
    char* start = end;
    do {
        *--start = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) *--start = '-';
    return start;
}

}  // namespace velk
