// Where the pre-boot spool lives: the library appends to it and velk-spool reads it back. A host
// build emulates the device under a folder of its own and compiles that path in instead.
#pragma once

#ifndef VELK_SPOOL_PATH
#define VELK_SPOOL_PATH "/data/local/velk/preboot.log"
#endif
