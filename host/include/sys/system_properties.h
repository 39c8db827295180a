// Host stand-in for bionic's system properties. As on a device, each property context (chosen
// by the name's prefix) has a shared memory area of its own, which a process maps at its first
// read of a name in that context: from then on a read copies from that memory, with no
// descriptor, allocation or system call, and sees every set of any process at once. A first
// read that cannot open the area (no descriptor free) reads as unset, and the next one tries
// again. The areas are the files of <device root>/dev/__properties__/; with no property service
// on the host, a set writes them directly, one setter at a time, and only their owner may, as
// only init sets properties on a device. A full area refuses new names of its context only.
#pragma once

#include <stdint.h>

#define PROP_NAME_MAX 32
#define PROP_VALUE_MAX 92

#ifdef __cplusplus
extern "C" {
#endif

typedef struct prop_info prop_info;

// Copies the value of |name| and its NUL into |value| (PROP_VALUE_MAX bytes) and returns its
// length; an unset property reads as "" with length 0. A value is never seen half set.
int __system_property_get(const char* name, char* value);

// Sets |name| to |value| (null: ""), which is shorter than PROP_VALUE_MAX. Names are what init
// accepts: letters, digits and "_-@:.", no leading, trailing or doubled '.', and here at most
// 127 bytes. An "ro." property is set only once. Returns 0, or -1 when refused, as a caller
// that may not write the area always is.
int __system_property_set(const char* name, const char* value);

// Calls |propfn| with every property that is set, context by context, each in the order they
// were first set. Returns 0.
int __system_property_foreach(void (*propfn)(const prop_info* pi, void* cookie), void* cookie);

// Calls |callback| with a consistent name, value and serial of |pi|, which came from
// __system_property_foreach; the strings hold only during the call.
void __system_property_read_callback(const prop_info* pi,
                                     void (*callback)(void* cookie, const char* name,
                                                      const char* value, uint32_t serial),
                                     void* cookie);

#ifdef __cplusplus
}
#endif
