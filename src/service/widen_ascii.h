// A field that is ASCII, widened into UTF-16 units without the platform's UTF-8 conversion.
//
// Why: Android 9's String16 from UTF-8 decodes every character twice, each through a call (once
// to count the units, once to convert them), where a string from UTF-16 units is one allocation
// and one copy. Measured against Android 9's own libutils and Parcel, a message's conversions
// and parcel cost 34,451 instructions with a 700-byte detail through UTF-8 and 2,334 widened
// first (2,238 and 1,137 with a 10-byte one).
#pragma once

#include <cstddef>

namespace velk {

// When each of the |size| bytes of |text| is ASCII, writes one UTF-16 unit per byte into
// |units|, which holds at least |size|, and answers true. Otherwise answers false, and |units|
// holds nothing to use.
bool widen_ascii(const char* text, size_t size, char16_t* units);

}  // namespace velk
