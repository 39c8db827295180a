// The property area: one file of fixed size under the device root that every process maps
// shared, so that a read is a few loads from memory and a set is seen by every process at its
// next read. A header, then slots of one property each, taken in order and never moved.
//
// A slot keeps two copies of its name and value; its serial counts the sets, and copy
// serial % 2 is the current one. A setter (there is one at a time: they hold the file's lock)
// writes the other copy with release order, then publishes it by storing serial + 1 with
// release order. A reader loads the serial with acquire order, the current copy with acquire
// order, then the serial again: the same serial both times means that no word came from a
// later set, since a set that rewrites this copy follows the store of serial + 1, and reading
// one of its words would have made that store visible. No reader ever waits for a setter, and
// a setter killed halfway leaves only the spare copy half written: the slot still reads as it
// was. Every byte of a slot is an atomic word, so a reader racing a setter is no data race.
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
constexpr uint32_t kVersion = 2;
constexpr size_t kAreaSize = 256 * 1024;
constexpr size_t kNameSize = 128;  // A name and its NUL.
constexpr size_t kNameWords = kNameSize / sizeof(Word);
constexpr size_t kValueWords = PROP_VALUE_MAX / sizeof(Word);
static_assert(kValueWords * sizeof(Word) == PROP_VALUE_MAX, "a value fills whole words");

struct Copy {
    Word name[kNameWords];  // NUL-padded; all zero when the slot holds no property
    Word value[kValueWords];
};

struct Slot {
    Word serial;
    Copy copies[2];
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

inline const Copy& current_copy(const Slot& slot, uint32_t serial) {
    return slot.copies[serial % 2];
}

// Reads |slot| consistently: true, with its value in |value|, when it is named |name| (the
// first |words| words of it are significant); false when it is named otherwise.
inline bool read_if_named(const Slot& slot, const NameText& name, size_t words, ValueText* value) {
    for (;;) {
        const uint32_t serial = slot.serial.load(std::memory_order_acquire);
        const Copy& copy = current_copy(slot, serial);
        bool same = true;
        for (size_t i = 0; i < words && same; ++i) {
            same = copy.name[i].load(std::memory_order_acquire) == name.words[i];
        }
        if (same) load_words(copy.value, value->words, kValueWords);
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

// Gives |slot| |name| and |value|. The caller holds the area's lock, so it is the only writer.
inline void write_slot(Slot& slot, const NameText& name, const ValueText& value) {
    const uint32_t serial = slot.serial.load(std::memory_order_relaxed);
    Copy& spare = slot.copies[(serial + 1) % 2];
    store_words(spare.name, name.words, kNameWords);
    store_words(spare.value, value.words, kValueWords);
    slot.serial.store(serial + 1, std::memory_order_release);
}

}  // namespace host::properties
