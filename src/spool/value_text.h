// The value of a spool record as text: exactly what "%ld" writes. Not snprintf itself: a format
// call costs 1.3 to 1.7 % of a whole pre-boot message (the library against the bare spool calls,
// median of 12 interleaved runs: 1.035-1.039 with snprintf, 1.021-1.022 with this loop, at 10
// and 700 B); a loop that takes two digits a step saves nothing over it that shows (1.020-1.021).
// And not <charconv>, which the platform's C++ library of Android 9 does not have.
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
