// Where a byte bound may cut a UTF-8 text for the platform's UTF-16 conversion.
#pragma once

#include <cstddef>

namespace velk {

// The length of the longest prefix of |bytes[0, size)| that ends on a whole character, as the
// platform's conversion reads characters: from the start, each one's size taken from its lead
// byte alone (0x80-0xBF count as one byte), continuation bytes unchecked. The platform empties
// a whole string whose last character is cut, so a bound must fall on such an end.
size_t whole_character_length(const char* bytes, size_t size);

}  // namespace velk
