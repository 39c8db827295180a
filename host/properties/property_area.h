// A property area: one file per property context that every process maps shared, so that a read
// is a few loads from memory and a set is seen by every process at its next read. 128 KiB, as
// on the device: a header, an index, then records of one property each, laid end to end in the
// order they were first set and never moved, in room for as many short properties as a
// device's area holds (below).
//
// A record is its serial, the number of words of its name, its value and its name, which never
// changes once the record is made. The serial counts sets in steps of two; while it is odd a
// set is under way and the value that the set replaces is in the header's backup. A setter
// (there is one at a time: they hold the setters' lock) notes the record as pending, copies its
// value to the backup, makes the serial odd, writes the new value and makes the serial even
// again, every store with release order. A reader loads the serial with acquire order, the
// value (or, while the serial is odd, the backup) with acquire order, then the serial again:
// the same serial both times means that no word came from a later set, since a set that
// changes a word it read follows a store of a new serial, and reading that word would have
// made the store visible. No reader ever waits for a setter. A setter killed halfway leaves the
// serial odd: readers read the old value from the backup, and the next setter, finding the
// record still pending, puts that value back first. Every byte of the area is an atomic word,
// so a reader racing a setter is no data race.
//
// The index is a hash table with open addressing: a name's walk starts at its hash and goes on
// to the next entry until an entry names its record or is free. A new record is written whole
// before its entry is stored, with release order, so a reader that finds the entry finds the
// record. Entries are only added, never moved, so a walk never misses a property that was there
// when it began; only the tests' reset frees them all. The index has about four times as many
// entries as an area holds records, so a walk is short however many properties are set.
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
constexpr uint32_t kVersion = 5;
constexpr size_t kNameSize = 128;  // A name and its NUL.
constexpr size_t kNameWords = kNameSize / sizeof(Word);
constexpr size_t kValueWords = PROP_VALUE_MAX / sizeof(Word);
static_assert(kValueWords * sizeof(Word) == PROP_VALUE_MAX, "a value fills whole words");
constexpr size_t kAreaSize = 128 * 1024;  // as each of a device's areas
constexpr uint32_t kIndexBits = 12;
constexpr uint32_t kIndexSize = 1U << kIndexBits;

// A record's serial once the tests' reset has unset it: it names no property any more.
constexpr uint32_t kGone = UINT32_MAX;

struct Header {
    Word magic;  // stored once the area is formatted
    Word version;
    Word used;                 // data[0, used) holds records
    Word pending;              // 1 + the record whose set is under way, or 0
    Word backup[kValueWords];  // the value that the pending set replaces
};

// A record starts at a word of an area's data.
struct Record {
    Word serial;
    Word name_words;  // of name[], NUL-padded; at least the one that holds its NUL
    Word value[kValueWords];
    Word name[1];  // name_words of them
};
constexpr size_t kRecordHeadWords = offsetof(Record, name) / sizeof(Word);
static_assert(kRecordHeadWords == 2 + kValueWords, "a record's layout is fixed");

// A device's area holds 962 properties named test.fill.N or vendor.fill.N, N from 0, whatever
// their values: the data holds as many records of a name of 12 to 15 bytes (four words with its
// NUL), the longest of those names, and no more. Names of other shapes may fit in other numbers
// than on a device, where only those counts are known.
constexpr size_t kDeviceAreaProperties = 962;
constexpr size_t kDataWords = kDeviceAreaProperties * (kRecordHeadWords + 16 / sizeof(Word));

constexpr size_t kHeaderWords = sizeof(Header) / sizeof(Word);
constexpr size_t kUnusedWords = kAreaSize / sizeof(Word) - kHeaderWords - kIndexSize - kDataWords;

struct Area {
    Header header;
    Word index[kIndexSize];  // 0: free; else 1 + the word at which its record starts
    Word data[kDataWords];
    Word unused[kUnusedWords];
};
static_assert(sizeof(Area) == kAreaSize, "an area is as large as a device's");

// The most records an area can hold: all of the shortest names.
constexpr size_t kMostRecords = kDataWords / (kRecordHeadWords + 1);
static_assert(kIndexSize >= 3 * kMostRecords, "the index is at most a third full");

// A name or value as the words of a record hold it: NUL-padded to whole words.
template <size_t kWords>
struct Text {
    uint32_t words[kWords] = {};

    Text() = default;
    Text(const char* text, size_t size) { memcpy(words, text, size); }  // size < sizeof(words)
};
using NameText = Text<kNameWords>;
using ValueText = Text<kValueWords>;

// A name as a lookup takes it: the words that hold it and its NUL, NUL-padded. A record of that
// name holds exactly these words.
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

// The record that starts at data word |start|, or null when it does not fit in the area (only
// a file written by other means holds such a start).
inline const Record* record_at(const Area& area, uint32_t start) {
    if (start > kDataWords - kRecordHeadWords - 1) return nullptr;
    const Record* const record = reinterpret_cast<const Record*>(&area.data[start]);
    const uint32_t name_words = record->name_words.load(std::memory_order_relaxed);
    if (name_words == 0 || name_words > kNameWords ||
        name_words > kDataWords - kRecordHeadWords - start) {
        return nullptr;
    }
    return record;
}

inline Record* record_at(Area& area, uint32_t start) {
    return const_cast<Record*>(record_at(static_cast<const Area&>(area), start));
}

inline size_t record_words(const Record& record) {
    return kRecordHeadWords + record.name_words.load(std::memory_order_relaxed);
}

inline const Word* current_value(const Area& area, const Record& record, uint32_t serial) {
    return serial % 2 == 0 ? record.value : area.header.backup;
}

// Reads |record| consistently: true, with its value and NUL at the start of |value|, when it is
// named |key|; false when it is named otherwise or was unset.
inline bool read_if_named(const Area& area, const Record& record, const Key& key,
                          ValueText* value) {
    if (record.name_words.load(std::memory_order_relaxed) != key.count) return false;
    for (;;) {
        const uint32_t serial = record.serial.load(std::memory_order_acquire);
        if (serial == kGone) return false;
        bool same = true;
        for (size_t i = 0; i < key.count && same; ++i) {
            same = record.name[i].load(std::memory_order_acquire) == key.words[i];
        }
        if (same) load_value(current_value(area, record, serial), value->words);
        if (record.serial.load(std::memory_order_relaxed) == serial) return same;
    }
}

// Reads |record| whole, consistently; returns its serial (kGone, with no name, when unset).
inline uint32_t read_record(const Area& area, const Record& record, NameText* name,
                            ValueText* value) {
    const size_t name_words = record.name_words.load(std::memory_order_relaxed);
    for (;;) {
        const uint32_t serial = record.serial.load(std::memory_order_acquire);
        if (serial == kGone) {
            *name = NameText();
            *value = ValueText();
            return serial;
        }
        load_words(record.name, name->words, name_words);
        load_words(current_value(area, record, serial), value->words, kValueWords);
        if (record.serial.load(std::memory_order_relaxed) == serial) return serial;
    }
}

// Gives |record| |value|. The caller holds the setters' lock, so it is the only writer.
inline void write_value(Area& area, Record& record, uint32_t start, const ValueText& value) {
    const uint32_t serial = record.serial.load(std::memory_order_relaxed);
    area.header.pending.store(start + 1, std::memory_order_release);
    ValueText old;
    load_words(record.value, old.words, kValueWords);
    store_words(area.header.backup, old.words, kValueWords);
    record.serial.store(serial + 1, std::memory_order_release);
    store_words(record.value, value.words, kValueWords);
    record.serial.store(serial + 2, std::memory_order_release);
    area.header.pending.store(0, std::memory_order_release);
}

// Puts back the value that a setter killed halfway was replacing. The caller holds the
// setters' lock.
inline void finish_pending_set(Area& area) {
    const uint32_t pending = area.header.pending.load(std::memory_order_acquire);
    if (pending == 0) return;
    Record* const record = record_at(area, pending - 1);
    const uint32_t serial =
            record != nullptr ? record->serial.load(std::memory_order_relaxed) : kGone;
    // Still even: the setter died before its new value was begun, or after it was whole.
    if (serial != kGone && serial % 2 == 1) {
        ValueText old;
        load_words(area.header.backup, old.words, kValueWords);
        store_words(record->value, old.words, kValueWords);
        record->serial.store(serial + 1, std::memory_order_release);
    }
    area.header.pending.store(0, std::memory_order_release);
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

constexpr uint32_t kNoRecord = UINT32_MAX;

struct Place {
    uint32_t record;  // the start of the record named |key|, or kNoRecord
    uint32_t entry;   // its entry; without a record, the free entry that ended the walk, or
                      // kIndexSize when there was none
};

// Walks the index for |key|; when it is found, reads its value into |value|. An entry that
// names no record of the area (only a file written by other means holds one) ends the walk.
inline Place find(const Area& area, const Key& key, ValueText* value) {
    uint32_t entry = first_entry(key);
    for (uint32_t walked = 0; walked < kIndexSize; ++walked, entry = (entry + 1) % kIndexSize) {
        const uint32_t named = area.index[entry].load(std::memory_order_acquire);
        const Record* const record = named != 0 ? record_at(area, named - 1) : nullptr;
        if (record == nullptr) return {kNoRecord, entry};
        if (read_if_named(area, *record, key, value)) return {named - 1, entry};
    }
    return {kNoRecord, kIndexSize};
}

}  // namespace host::properties
