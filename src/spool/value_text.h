// The value of a spool record as text: exactly what "%ld" writes, without a format string and
// without <charconv>, which the platform's C++ library of Android 9 does not have.
#pragma once

#include <cstddef>

namespace velk {

// The longest text: a minus sign and the 19 digits of -9223372036854775808.
constexpr size_t kMaxValueText = 20;

// Writes |value| in decimal so that it ends just before |end|, within the kMaxValueText bytes
// before it: a minus sign for a negative value, then the digits without leading zeros. Writes
// no NUL; returns where the text starts.
char* write_value_text(long value, char* end);

}  // namespace velk
