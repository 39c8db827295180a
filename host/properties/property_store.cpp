// The system properties of the emulated device, read from and written to the property area.
#include <sys/system_properties.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "area_file.h"
#include "host/test_hooks.h"
#include "property_area.h"

namespace {

using host::properties::Area;
using host::properties::Key;
using host::properties::kNameSize;
using host::properties::kSlotCount;
using host::properties::NameText;
using host::properties::Place;
using host::properties::Slot;
using host::properties::Unusable;
using host::properties::ValueText;
using host::properties::WritableArea;

// This process's read-only mapping of the area: set once, by the load-time constructor or by
// the first read after the area appeared, and kept for the life of the process.
std::atomic<const Area*> g_area{nullptr};

class ErrnoKeeper {
  public:
    ErrnoKeeper() : saved_(errno) {}
    ~ErrnoKeeper() { errno = saved_; }
    ErrnoKeeper(const ErrnoKeeper&) = delete;
    ErrnoKeeper& operator=(const ErrnoKeeper&) = delete;

  private:
    int saved_;
};

const Area* map_for_reading() {
    const ErrnoKeeper errno_keeper;  // A read that finds no area leaves errno as it was.
    const Area* const mapped = host::properties::map_area_for_reading();
    if (mapped == nullptr) return nullptr;
    const Area* current = nullptr;
    if (g_area.compare_exchange_strong(current, mapped, std::memory_order_acq_rel)) return mapped;
    host::properties::unmap_area(mapped);  // another thread mapped it first
    return current;
}

const Area* area() {
    const Area* const mapped = g_area.load(std::memory_order_acquire);
    return mapped != nullptr ? mapped : map_for_reading();
}

// As bionic maps its area at process start: a process that later runs out of descriptors
// still reads its properties. Without a device yet, the first read after it appears maps it.
__attribute__((constructor)) void map_at_load() {
    area();
}

uint32_t used_slots(const Area& area, std::memory_order order) {
    return std::min<uint32_t>(area.header.used.load(order), kSlotCount);
}

// What init accepts as a property name, within what a slot holds.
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
    const NameText name_text(name, name_size);
    const ValueText value_text(value, strlen(value));
    ValueText old_value;
    const Place place = host::properties::find(area, Key(name, name_size), &old_value);
    if (place.slot != host::properties::kNoSlot) {
        if (strncmp(name, "ro.", 3) == 0) return -1;
        host::properties::write_slot(area.slots[place.slot], name_text, value_text);
        return 0;
    }
    const uint32_t used = used_slots(area, std::memory_order_relaxed);
    if (used == kSlotCount || place.entry == host::properties::kIndexSize) return -1;
    host::properties::write_slot(area.slots[used], name_text, value_text);
    // Each published once the slot is whole: a reader that finds the entry, or sees the new
    // count, sees the slot.
    area.index[place.entry].store(used + 1, std::memory_order_release);
    area.header.used.store(used + 1, std::memory_order_release);
    return 0;
}

}  // namespace

extern "C" int __system_property_get(const char* name, char* value) {
    value[0] = '\0';
    const size_t size = strlen(name);
    if (size >= kNameSize) return 0;
    const Area* const mapped = area();
    if (mapped == nullptr) return 0;
    ValueText found;
    if (host::properties::find(*mapped, Key(name, size), &found).slot ==
        host::properties::kNoSlot) {
        return 0;
    }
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
    const WritableArea writable(Unusable::kRefuse);
    if (writable.get() == nullptr) return -1;
    return set_in(*writable.get(), name, name_size, value);
}

extern "C" int __system_property_foreach(void (*propfn)(const prop_info* pi, void* cookie),
                                         void* cookie) {
    const Area* const mapped = area();
    if (mapped == nullptr) return 0;
    const uint32_t used = used_slots(*mapped, std::memory_order_acquire);
    for (uint32_t i = 0; i < used; ++i) {
        propfn(reinterpret_cast<const prop_info*>(&mapped->slots[i]), cookie);
    }
    return 0;
}

extern "C" void __system_property_read_callback(const prop_info* pi,
                                                void (*callback)(void* cookie, const char* name,
                                                                 const char* value,
                                                                 uint32_t serial),
                                                void* cookie) {
    NameText name;
    ValueText value;
    const uint32_t serial =
            host::properties::read_slot(*reinterpret_cast<const Slot*>(pi), &name, &value);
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
    const WritableArea writable(Unusable::kReplace);
    if (writable.get() == nullptr) return -1;
    Area& cleared = *writable.get();
    const uint32_t used = used_slots(cleared, std::memory_order_relaxed);
    // Unset for new reads at once; a read that began before sees each slot whole or empty.
    cleared.header.used.store(0, std::memory_order_release);
    for (properties::Word& entry : cleared.index) entry.store(0, std::memory_order_release);
    const NameText no_name;
    const ValueText no_value;
    for (uint32_t i = 0; i < used; ++i) {
        properties::write_slot(cleared.slots[i], no_name, no_value);
    }
    area();  // From now on this process reads the area, if it had none mapped yet.
    return 0;
}

}  // namespace host
