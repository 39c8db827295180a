// The system properties of the emulated device, read from and written to the property areas.
#include <sys/system_properties.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "area_file.h"
#include "host/test_hooks.h"
#include "property_area.h"
#include "property_contexts.h"

namespace {

using host::properties::Area;
using host::properties::kDataWords;
using host::properties::Key;
using host::properties::kNameSize;
using host::properties::kNoRecord;
using host::properties::kRecordHeadWords;
using host::properties::NameText;
using host::properties::Place;
using host::properties::Record;
using host::properties::Unusable;
using host::properties::ValueText;
using host::properties::WritableArea;

// This process's read-only mapping of each context's area: set by the first read of a name in
// that context that finds the area, and kept for the life of the process. As on a device,
// nothing is mapped when the library loads: a read that finds no descriptor free (or no area
// yet) reads as unset, and the next read of that context tries again.
std::atomic<const Area*> g_areas[host::properties::kContextCount];

class ErrnoKeeper {
  public:
    ErrnoKeeper() : saved_(errno) {}
    ~ErrnoKeeper() { errno = saved_; }
    ErrnoKeeper(const ErrnoKeeper&) = delete;
    ErrnoKeeper& operator=(const ErrnoKeeper&) = delete;

  private:
    int saved_;
};

const Area* map_for_reading(size_t context) {
    const ErrnoKeeper errno_keeper;  // A read that finds no area leaves errno as it was.
    const Area* const mapped = host::properties::map_area_for_reading(context);
    if (mapped == nullptr) return nullptr;
    const Area* current = nullptr;
    if (g_areas[context].compare_exchange_strong(current, mapped, std::memory_order_acq_rel)) {
        return mapped;
    }
    host::properties::unmap_area(mapped);  // another thread mapped it first
    return current;
}

const Area* area(size_t context) {
    const Area* const mapped = g_areas[context].load(std::memory_order_acquire);
    return mapped != nullptr ? mapped : map_for_reading(context);
}

uint32_t used_words(const Area& area, std::memory_order order) {
    return std::min<uint32_t>(area.header.used.load(order), kDataWords);
}

// What init accepts as a property name, within what a record holds.
bool is_legal_name(const char* name, size_t size) {
    if (size == 0 || size >= kNameSize || name[0] == '.' || name[size - 1] == '.') return false;
    for (size_t i = 0; i < size; ++i) {
        const char c = name[i];
        if (c == '.' && name[i - 1] == '.') return false;
        if (c != '.' && c != '_' && c != '-' && c != '@' && c != ':' &&
            isalnum(static_cast<unsigned char>(c)) == 0) {
            return false;
        }
    }
    return true;
}

// The caller holds the setters' lock: nothing else changes the area meanwhile.
int set_in(Area& area, const char* name, size_t name_size, const char* value) {
    const Key key(name, name_size);
    const ValueText value_text(value, strlen(value));
    ValueText old_value;
    const Place place = host::properties::find(area, key, &old_value);
    if (place.record != kNoRecord) {
        if (strncmp(name, "ro.", 3) == 0) return -1;
        host::properties::write_value(area, *host::properties::record_at(area, place.record),
                                      place.record, value_text);
        return 0;
    }
    // A full area refuses new names; the other contexts' areas are not touched.
    const uint32_t used = used_words(area, std::memory_order_relaxed);
    if (kRecordHeadWords + key.count > kDataWords - used ||
        place.entry == host::properties::kIndexSize) {
        return -1;
    }
    Record& record = *reinterpret_cast<Record*>(&area.data[used]);
    record.serial.store(0, std::memory_order_relaxed);
    record.name_words.store(static_cast<uint32_t>(key.count), std::memory_order_release);
    host::properties::store_words(record.value, value_text.words, host::properties::kValueWords);
    host::properties::store_words(record.name, key.words, key.count);
    // Each published once the record is whole: a reader that sees the new count, or finds the
    // entry, sees the record.
    area.header.used.store(used + static_cast<uint32_t>(kRecordHeadWords + key.count),
                           std::memory_order_release);
    area.index[place.entry].store(used + 1, std::memory_order_release);
    return 0;
}

// The area mapped for reading that holds |pi|, which __system_property_foreach gave out.
const Area* area_holding(const prop_info* pi) {
    const auto* const address = reinterpret_cast<const unsigned char*>(pi);
    for (const std::atomic<const Area*>& slot : g_areas) {
        const Area* const mapped = slot.load(std::memory_order_acquire);
        const auto* const begin = reinterpret_cast<const unsigned char*>(mapped);
        if (mapped != nullptr && address >= begin && address < begin + sizeof(Area)) {
            return mapped;
        }
    }
    return nullptr;
}

}  // namespace

extern "C" int __system_property_get(const char* name, char* value) {
    value[0] = '\0';
    const size_t size = strlen(name);
    if (size >= kNameSize) return 0;
    const Area* const mapped = area(host::properties::context_of(name));
    if (mapped == nullptr) return 0;
    ValueText found;
    if (host::properties::find(*mapped, Key(name, size), &found).record == kNoRecord) return 0;
    // Whole words up to the NUL; a value is shorter than PROP_VALUE_MAX.
    const size_t size_read =
            strnlen(reinterpret_cast<const char*>(found.words), PROP_VALUE_MAX - 1);
    memcpy(value, found.words, size_read);
    value[size_read] = '\0';
    return static_cast<int>(size_read);
}

extern "C" int __system_property_set(const char* name, const char* value) {
    if (name == nullptr) return -1;
    if (value == nullptr) value = "";
    const size_t name_size = strlen(name);
    if (!is_legal_name(name, name_size) || strlen(value) >= PROP_VALUE_MAX) return -1;
    // Another user cannot open the lock or write the area: as on a device, only the owner sets.
    const WritableArea writable(host::properties::context_of(name), Unusable::kRefuse);
    if (writable.get() == nullptr) return -1;
    return set_in(*writable.get(), name, name_size, value);
}

extern "C" int __system_property_foreach(void (*propfn)(const prop_info* pi, void* cookie),
                                         void* cookie) {
    for (size_t context = 0; context < host::properties::kContextCount; ++context) {
        const Area* const mapped = area(context);
        if (mapped == nullptr) continue;
        const uint32_t used = used_words(*mapped, std::memory_order_acquire);
        for (uint32_t start = 0; start < used;) {
            const Record* const record = host::properties::record_at(*mapped, start);
            if (record == nullptr) break;  // only a file written by other means
            propfn(reinterpret_cast<const prop_info*>(record), cookie);
            start += static_cast<uint32_t>(host::properties::record_words(*record));
        }
    }
    return 0;
}

extern "C" void __system_property_read_callback(const prop_info* pi,
                                                void (*callback)(void* cookie, const char* name,
                                                                 const char* value,
                                                                 uint32_t serial),
                                                void* cookie) {
    const Area* const mapped = area_holding(pi);
    if (mapped == nullptr) return;
    NameText name;
    ValueText value;
    const uint32_t serial = host::properties::read_record(
            *mapped, *reinterpret_cast<const Record*>(pi), &name, &value);
    char name_chars[kNameSize];
    memcpy(name_chars, name.words, kNameSize);
    name_chars[kNameSize - 1] = '\0';
    char value_chars[PROP_VALUE_MAX];
    memcpy(value_chars, value.words, PROP_VALUE_MAX);
    value_chars[PROP_VALUE_MAX - 1] = '\0';
    callback(cookie, name_chars, value_chars, serial);
}

namespace host {

int reset_properties() {
    for (size_t context = 0; context < properties::kContextCount; ++context) {
        const WritableArea writable(context, Unusable::kReplace);
        if (writable.get() == nullptr) return -1;
        Area& cleared = *writable.get();
        const uint32_t used = used_words(cleared, std::memory_order_relaxed);
        // Unset for new reads at once; a read that began before finds its record whole or
        // gone.
        cleared.header.used.store(0, std::memory_order_release);
        for (properties::Word& entry : cleared.index) entry.store(0, std::memory_order_release);
        for (uint32_t start = 0; start < used;) {
            Record* const record = properties::record_at(cleared, start);
            if (record == nullptr) break;
            // Gone first: a read that compares the name meanwhile sees the serial change.
            record->serial.store(properties::kGone, std::memory_order_release);
            const size_t name_words = record->name_words.load(std::memory_order_relaxed);
            const ValueText no_value;
            const NameText no_name;
            properties::store_words(record->value, no_value.words, properties::kValueWords);
            properties::store_words(record->name, no_name.words, name_words);
            start += static_cast<uint32_t>(kRecordHeadWords + name_words);
        }
    }
    return 0;
}

}  // namespace host
