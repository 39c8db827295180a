// The two questions about the device that route a message.
#pragma once

namespace velk {

// True when system property |name| holds exactly |expected|; otherwise writes a debug line
// saying why (unset, or another value) and answers false.
bool property_equals(const char* name, const char* expected);

// True only when "sys.boot_completed" is exactly "1"; read afresh on every call.
bool boot_is_completed();

}  // namespace velk
