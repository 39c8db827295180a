// The pre-boot spool: an append-only file of records "FEATURE\x1fDETAIL\x1fVALUE\n".
#pragma once

// Appends one record under an exclusive lock on the spool file, which must already exist.
// Fields longer than 4095 bytes are cut to their first 4095. Returns 0 when the whole record
// was written and the lock released, else the negative errno of the call that failed; the file
// may then hold a part of the record (a failed write) or all of it (a failed unlock). A record
// that would end beyond the caller's soft file-size limit (RLIMIT_FSIZE) gives -EFBIG with
// nothing of it written and no SIGXFSZ. Where the file system can reserve the record's space
// first, a full one gives -ENOSPC (or -EDQUOT) with nothing of the record written.
extern "C" int save_velk_to_file(const char* feature, const char* detail, long value);
