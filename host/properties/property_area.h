// The property area: one file that every process maps shared, so that a read is a few loads
// from memory and a set is seen by every process at its next read. A header, an index, then
// slots of one property each, taken in order and never moved.
//
// A slot keeps two copies of its name and value; its serial counts the sets, and copy
// serial % 2 is the current one. A setter (there is one at a time: they hold the setters' lock)
// writes the other copy with release order, then publishes it by storing serial + 1 with
// release order. A reader loads the serial with acquire order, the current copy with acquire
// order, then the serial again: the same serial both times means that no word came from a
// later set, since a set that rewrites this copy follows the store of serial + 1, and reading
// one of its words would have made that store visible. No reader ever waits for a setter, and
// a setter killed halfway leaves only the spare copy half written: the slot still reads as it
// was. Every byte of the area is an atomic word, so a reader racing a setter is no data race.
//
// The index is a hash table with open addressing: a name's walk starts at its hash and goes on
// to the next entry until an entry names its slot or is free. A new property's slot is written
// whole before its entry is stored, with release order, so a reader that finds the entry finds
// the slot. Entries are only added, never moved, so a walk never misses a property that was
// there when it began; only the tests' reset frees them all. The index has twice as many
// entries as there are slots, so a walk is short however many properties are set.
#pragma once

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
constexpr uint32_t kVersion = 3;
constexpr size_t kNameSize = 128;  // A name and its NUL.
constexpr size_t kNameWords = kNameSize / sizeof(Word);
constexpr size_t kValueWords = PROP_VALUE_MAX / sizeof(Word);
static_assert(kValueWords * sizeof(Word) == PROP_VALUE_MAX, "a value fills whole words");
constexpr uint32_t kSlotCount = 1024;  // a device sets several hundred
constexpr uint32_t kIndexBits = 11;
constexpr uint32_t kIndexSize = 1U << kIndexBits;
static_assert(kIndexSize >= 2 * kSlotCount, "the index is at most half full");

struct Copy {
    Word name[kNameWords];  // NUL-padded; all zero when the slot holds no property
    Word value[kValueWords];
};

struct Slot {
    Word serial;
    Copy copies[2];
};

struct Header {
    Word magic;  // stored once the area is formatted
    Word version;
    Word used;  // slots[0, used) hold properties
};

struct Area {
    Header header;
    Word index[kIndexSize];  // 0: free; else 1 + the number of the slot that it names
    Slot slots[kSlotCount];
};
constexpr size_t kAreaSize = sizeof(Area);

// A name or value as the words of a slot hold it: NUL-padded to whole words.
template <size_t kWords>
struct Text {
    uint32_t words[kWords] = {};

    Text() = default;
    Text(const char* text, size_t size) { memcpy(words, text, size); }  // size < sizeof(words)
};
using NameText = Text<kNameWords>;
using ValueText = Text<kValueWords>;

// A name as a lookup takes it: the words that hold it and its NUL, NUL-padded (past them a
// slot's name is all zero). Only those words are written.
struct Key {
    size_t count;
    uint32_t words[kNameWords];

    Key(const char* name, size_t size) : count(size / sizeof(Word) + 1) {  // size < kNameSize
        words[count - 1] = 0;
        memcpy(words, name, size);
    }
};

inline void load_words(const Word* from, uint32_t* to, size_t count) {
    for (size_t i = 0; i < count; ++i) to[i] = from[i].load(std::memory_order_acquire);
}

inline void store_words(Word* to, const uint32_t* from, size_t count) {
    for (size_t i = 0; i < count; ++i) to[i].store(from[i], std::memory_order_release);
}

// Loads a value's words up to the one that holds its NUL: past it a value is all zero.
inline void load_value(const Word* from, uint32_t* to) {
    for (size_t i = 0; i < kValueWords; ++i) {
        to[i] = from[i].load(std::memory_order_acquire);
        char bytes[sizeof(uint32_t)];
        memcpy(bytes, &to[i], sizeof(bytes));
        if (bytes[sizeof(bytes) - 1] == '\0') return;
    }
}

inline const Copy& current_copy(const Slot& slot, uint32_t serial) {
    return slot.copies[serial % 2];
}

// Reads |slot| consistently: true, with its value and NUL at the start of |value|, when it is
// named |key|; false when it is named otherwise.
inline bool read_if_named(const Slot& slot, const Key& key, ValueText* value) {
    for (;;) {
        const uint32_t serial = slot.serial.load(std::memory_order_acquire);
        const Copy& copy = current_copy(slot, serial);
        bool same = true;
        for (size_t i = 0; i < key.count && same; ++i) {
            same = copy.name[i].load(std::memory_order_acquire) == key.words[i];
        }
        if (same) load_value(copy.value, value->words);
        if (slot.serial.load(std::memory_order_relaxed) == serial) return same;
    }
}

// Reads |slot| whole, consistently; returns its serial.
inline uint32_t read_slot(const Slot& slot, NameText* name, ValueText* value) {
    for (;;) {
        const uint32_t serial = slot.serial.load(std::memory_order_acquire);
        const Copy& copy = current_copy(slot, serial);
        load_words(copy.name, name->words, kNameWords);
        load_words(copy.value, value->words, kValueWords);
        if (slot.serial.load(std::memory_order_relaxed) == serial) return serial;
    }
}

// Gives |slot| |name| and |value|. The caller holds the setters' lock, so it is the only writer.
inline void write_slot(Slot& slot, const NameText& name, const ValueText& value) {
    const uint32_t serial = slot.serial.load(std::memory_order_relaxed);
    Copy& spare = slot.copies[(serial + 1) % 2];
    store_words(spare.name, name.words, kNameWords);
    store_words(spare.value, value.words, kValueWords);
    slot.serial.store(serial + 1, std::memory_order_release);
}

// Where a name's walk through the index starts: the top bits of a multiplicative hash of its
// words, which depend on every bit of them.
inline uint32_t first_entry(const Key& key) {
    uint32_t hash = 0;
    for (size_t i = 0; i < key.count; ++i) {
        hash = ((hash << 5 | hash >> 27) ^ key.words[i]) * 0x9E3779B1U;
    }
    return hash >> (32 - kIndexBits);
}

constexpr uint32_t kNoSlot = UINT32_MAX;

struct Place {
    uint32_t slot;   // the slot named |key|, or kNoSlot
    uint32_t entry;  // its entry; without a slot, the free entry that ended the walk, or
                     // kIndexSize when there was none
};

// Walks the index for |key|; when it is found, reads its value into |value|. An entry that
// names no slot of the area (only a file written by other means holds one) ends the walk.
inline Place find(const Area& area, const Key& key, ValueText* value) {
    uint32_t entry = first_entry(key);
    for (uint32_t walked = 0; walked < kIndexSize; ++walked, entry = (entry + 1) % kIndexSize) {
        const uint32_t named = area.index[entry].load(std::memory_order_acquire);
        if (named == 0 || named > kSlotCount) return {kNoSlot, entry};
        if (read_if_named(area.slots[named - 1], key, value)) return {named - 1, entry};
    }
    return {kNoSlot, kIndexSize};
}

}  // namespace host::properties
