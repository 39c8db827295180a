// Host only: the property area between two tests, as a fresh boot leaves it.
#pragma once

namespace host {

// Unsets every property, "ro." ones included, in place: the area file stays, so every process
// that has it mapped keeps reading it and sees the change at its next read. Creates the area
// when the device has none yet, and puts a new one in the place of a file that is no area of
// this build (whoever mapped that keeps it). Returns 0, or -1 with errno set.
int reset_properties();

}  // namespace host
