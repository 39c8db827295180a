// The value of a spool record as text: exactly what "%ld" writes, without a format string and
// without <charconv>, which the platform's C++ library of Android 9 does not have.
#pragma once

#include <cstddef>

namespace velk {

// The longest text: a minus sign and the 19 digits of -9223372036854775808.
constexpr size_t kMaxValueText = 20;

// Writes |value| in decimal into |out|, which holds at least kMaxValueText bytes: a minus sign
// for a negative value, then the digits without leading zeros. Writes no NUL; returns the
// number of bytes written.
size_t write_value_text(long value, char* out);

}  // namespace velk
