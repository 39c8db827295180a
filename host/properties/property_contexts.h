// Which of the device's property areas holds a name. As on a device, every property belongs to
// an SELinux property context, chosen by the longest prefix that names one, and each context is
// an area of its own. A device reads that table from /dev/__properties__/property_info, mapped
// when a process starts; here it is compiled in, and holds only the entries that decide the
// context of the properties that the library, the tests and the benchmarks set, with every
// other name in the default context, as on a device.
#pragma once

#include <cstddef>

namespace host::properties {

// The contexts' file names, the default one first.
constexpr size_t kContextCount = 26;
extern const char* const kContexts[kContextCount];

// The number of the context in kContexts of |name|.
size_t context_of(const char* name);

}  // namespace host::properties
