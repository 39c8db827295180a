// Host only: the property areas between two tests, as a fresh boot leaves them.
#pragma once

namespace host {

// Unsets every property of every context, "ro." ones included, in place: the area files stay,
// so every process that has one mapped keeps reading it and sees the change at its next read.
// Creates the areas when the device has none yet, and puts a new one in the place of a file
// that is no area of this build (whoever mapped that keeps it). Returns 0, or -1 with errno set.
int reset_properties();

}  // namespace host
