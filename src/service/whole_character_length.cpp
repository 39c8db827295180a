#include "service/whole_character_length.h"

namespace velk {
namespace {

constexpr size_t kMaxSequence = 4;

size_t sequence_size(unsigned char lead) {
    if (lead < 0xC0) return 1;
    if (lead < 0xE0) return 2;
    if (lead < 0xF0) return 3;
    return 4;
}

// True when every character of a walk from the start must end at |at|: no byte of the
// kMaxSequence - 1 before it announces a character that would reach past it. Characters that
// start further back are over by then whatever their lead bytes say. The byte |back| before
// |at| may announce at most |back| bytes, so it must be below 0xC0 one back, 0xE0 two back and
// 0xF0 three back. The start of the text is a sure end.
bool is_sure_end(const unsigned char* bytes, size_t at) {
    static_assert(kMaxSequence == 4, "one test per byte that may still announce a longer one");
    return (at < 1 || bytes[at - 1] < 0xC0) && (at < 2 || bytes[at - 2] < 0xE0) &&
           (at < 3 || bytes[at - 3] < 0xF0);
}

}  // namespace

size_t whole_character_length(const char* text, size_t size) {
    const auto* const bytes = reinterpret_cast<const unsigned char*>(text);
    // The walk from the start is the definition, but only its last few characters can matter:
    // step back to an end that every walk must pass, then walk forward from there. Text of
    // whole characters has one within a character of the bound; only a run of lead bytes
    // pushes it further back, at most to the start. Walking all 700 bytes instead, a message
    // after boot whose detail is not ASCII costs 42,261 instructions on the host instead of
    // 35,762, and 6.36 instead of 6.17 us sent back to back.
    size_t end = size;
    while (!is_sure_end(bytes, end)) --end;
    while (end < size) {
        const size_t next = end + sequence_size(bytes[end]);
        if (next > size) break;
        end = next;
    }
    return end;
}

}  // namespace velk
