// Cuts this process's writes to the spool file short, as a file system may: then only the
// spool lock keeps another writer from putting its record in the middle of one that is half
// written. One write() on an O_APPEND descriptor is atomic on the file systems the tests run
// on, so without this a writer that lost its lock would still never be caught.
//
// A program that links this defines write() itself, so that it reaches libvelk.so's calls as
// well as the program's own. The spool must exist when a cut is armed and stay the same file.
#pragma once

#include <cstddef>

namespace test {

// Every later write of this process to the spool takes at most |bytes|.
void cut_spool_writes(size_t bytes);

// The next write of this process to the spool takes at most |bytes|, then holds the process
// there until it is let go: it writes one byte to |reached|, and returns only once a byte can
// be read from |release| or that pipe was closed. Later writes are whole.
void hold_next_spool_write(size_t bytes, int reached, int release);

}  // namespace test
