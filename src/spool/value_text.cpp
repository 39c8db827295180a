#include "spool/value_text.h"

namespace velk {

size_t write_value_text(long value, char* out) {
    static_assert(sizeof(long) == 8, "the value is a signed 64-bit long");
    size_t size = 0;
    // The magnitude is taken in unsigned arithmetic, where the most negative value has one too.
    unsigned long magnitude = static_cast<unsigned long>(value);
    if (value < 0) {
        out[size++] = '-';
        magnitude = 0UL - magnitude;
    }
    // Counted first, so that the digits, which come out last first, go straight into place.
    // The largest magnitude, 2^63, is below 10^19, so |bound| never overflows.
    size_t digits = 1;
    for (unsigned long bound = 10; magnitude >= bound; bound *= 10) ++digits;
    size += digits;
    char* digit = out + size;
    do {
        *--digit = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    return size;
}

}  // namespace velk
