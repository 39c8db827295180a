// What velk-spool prints for one spool file and the status it exits with, apart from its command
// line: the program and the fuzz target run this same code.
#pragma once

#include <cstdio>

namespace velk_spool {

// Lists the spool file at |path|: each well-formed record as one JSON line on |out|, each
// damaged one as "velk-spool: PATH: offset N: WHAT IS WRONG" on |err|. Only a regular file is
// read, and only as far as its size when it was opened. Returns the exit status: 0 when every
// record is well formed, 1 when any is damaged, 2 when the file cannot be read (one line on
// |err|). Whether |out| took every line is the caller's to check.
int list_spool(const char* path, FILE* out, FILE* err);

}  // namespace velk_spool
