// The property area: one file of fixed size under the device root that every process maps
// shared, so that a read is a few loads from memory and a set is seen by every process at its
// next read. A header, then slots of one property each, taken in order and never moved.
//
// A slot's serial is a sequence lock. A setter (there is one at a time: they hold the file's
// lock) makes it odd, stores the new words with release order, and makes it even again with
// release order. A reader loads the serial with acquire order, the words with acquire order,
// then the serial again: the same even serial both times means that no word came from a set
// that was still under way, since reading one such word would have made the set's odd serial
// visible. Every byte of a slot is an atomic word, so a reader racing a setter is no data race.
#pragma once

#include <sched.h>
#include <sys/system_properties.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace host::properties {

using Word = std::atomic<uint32_t>;
static_assert(Word::is_always_lock_free, "the area is shared between processes");
static_assert(sizeof(Word) == sizeof(uint32_t), "the area's layout is fixed");

constexpr uint32_t kMagic = 0x504f5250;  // "PROP" in memory order
constexpr uint32_t kVersion = 1;
constexpr size_t kAreaSize = 128 * 1024;
constexpr size_t kNameSize = 128;  // A name and its NUL.
constexpr size_t kNameWords = kNameSize / sizeof(Word);
constexpr size_t kValueWords = PROP_VALUE_MAX / sizeof(Word);
static_assert(kValueWords * sizeof(Word) == PROP_VALUE_MAX, "a value fills whole words");

struct Slot {
    Word serial;
    Word name[kNameWords];  // NUL-padded; all zero when the slot is free
    Word value[kValueWords];
};

struct Header {
    Word magic;  // stored last when the area is formatted
    Word version;
    Word slot_size;
    Word slot_count;
    Word used;  // slots[0, used) hold properties
};

constexpr size_t kSlotCount = (kAreaSize - sizeof(Header)) / sizeof(Slot);

struct Area {
    Header header;
    Slot slots[kSlotCount];
};
static_assert(sizeof(Area) <= kAreaSize, "the slots fit in the area");

// A name or value as the words of a slot hold it: NUL-padded to whole words.
template <size_t kWords>
struct Text {
    uint32_t words[kWords] = {};

    Text() = default;
    Text(const char* text, size_t size) { memcpy(words, text, size); }  // size < sizeof(words)
};
using NameText = Text<kNameWords>;
using ValueText = Text<kValueWords>;

// Words that hold a name of |size| bytes and its NUL: past them a slot's name is all zero.
constexpr size_t name_words(size_t size) {
    return size / sizeof(Word) + 1;
}

inline void load_words(const Word* from, uint32_t* to, size_t count) {
    for (size_t i = 0; i < count; ++i) to[i] = from[i].load(std::memory_order_acquire);
}

inline void store_words(Word* to, const uint32_t* from, size_t count) {
    for (size_t i = 0; i < count; ++i) to[i].store(from[i], std::memory_order_release);
}

// Waits for a setter that holds a slot: it is a few stores away from done.
inline void pause(unsigned attempt) {
    if (attempt > 64) sched_yield();
}

// Reads |slot| consistently: true, with its value in |value|, when it is named |name| (the
// first |words| words of it are significant); false when it is named otherwise.
inline bool read_if_named(const Slot& slot, const NameText& name, size_t words, ValueText* value) {
    for (unsigned attempt = 0;; ++attempt) {
        const uint32_t before = slot.serial.load(std::memory_order_acquire);
        if ((before & 1) == 0) {
            bool same = true;
            for (size_t i = 0; i < words && same; ++i) {
                same = slot.name[i].load(std::memory_order_acquire) == name.words[i];
            }
            if (same) load_words(slot.value, value->words, kValueWords);
            if (slot.serial.load(std::memory_order_relaxed) == before) return same;
        }
        pause(attempt);
    }
}

// Reads |slot| whole, consistently; returns its serial.
inline uint32_t read_slot(const Slot& slot, NameText* name, ValueText* value) {
    for (unsigned attempt = 0;; ++attempt) {
        const uint32_t before = slot.serial.load(std::memory_order_acquire);
        if ((before & 1) == 0) {
            load_words(slot.name, name->words, kNameWords);
            load_words(slot.value, value->words, kValueWords);
            if (slot.serial.load(std::memory_order_relaxed) == before) return before;
        }
        pause(attempt);
    }
}

// Writes |slot|: its value, and its name too unless |name| is null. The caller holds the
// area's lock, so it is the only writer.
inline void write_slot(Slot& slot, const NameText* name, const ValueText& value) {
    // Odd already when a setter died halfway: this write completes the slot again.
    const uint32_t odd = slot.serial.load(std::memory_order_relaxed) | 1;
    slot.serial.store(odd, std::memory_order_relaxed);
    if (name != nullptr) store_words(slot.name, name->words, kNameWords);
    store_words(slot.value, value.words, kValueWords);
    slot.serial.store(odd + 1, std::memory_order_release);
}

}  // namespace host::properties
