#include "service/widen_ascii.h"

namespace velk {

bool widen_ascii(const char* __restrict text, size_t size, char16_t* __restrict units) {
    const auto* const bytes = reinterpret_cast<const unsigned char*>(text);
    unsigned char high = 0;
    size_t at = 0;
    // Sixteen bytes a step, since g++ -O2 makes vector code only of a loop whose length it
    // knows: byte by byte, a message after boot with a 700-byte ASCII detail costs 8,653
    // instructions on the host instead of 5,574, and 4.32 instead of 4.06 us sent back to back.
    for (; size - at >= 16; at += 16) {
        for (size_t i = 0; i < 16; ++i) {
            high |= bytes[at + i];
            units[at + i] = bytes[at + i];
        }
    }
    for (; at < size; ++at) {
        high |= bytes[at];
        units[at] = bytes[at];
    }
    return high < 0x80;
}

}  // namespace velk
