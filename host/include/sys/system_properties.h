// Host stand-in for bionic's system properties: a file <device root>/system.prop of
// "name=value" lines, read afresh on every lookup so that another process can change it.
#pragma once

#define PROP_NAME_MAX 32
#define PROP_VALUE_MAX 92

#ifdef __cplusplus
extern "C" {
#endif

// Copies the value of |name| and its NUL into |value| (PROP_VALUE_MAX bytes) and returns its
// length; an unset property reads as "" with length 0.
int __system_property_get(const char* name, char* value);

// Sets |name| to |value| (shorter than PROP_VALUE_MAX); "ro." properties only once.
// Returns 0, or -1 when refused.
int __system_property_set(const char* name, const char* value);

#ifdef __cplusplus
}
#endif
