/* velk_minimal FEATURE DETAIL VALUE: the pre-boot job with the C library alone, in C: the
 * caller's user ID, then the record appended to the spool under its lock, with the same system
 * calls as bench::bare_spool_append. No C++ runtime, no host stand-in, no property read: the
 * floor that a whole velk or velk_bare process is set against before boot. Exit status 0
 * spooled, 1 not, 2 bad command line. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>

#include "spool/spool_path.h"

#define SPOOL_UID 1203
#define MAX_RECORD 4200

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    char record[MAX_RECORD];
    size_t size = 0;
    const char* fields[] = {argv[1], "\x1f", argv[2], "\x1f", argv[3], "\n"};
    for (size_t i = 0; i < sizeof(fields) / sizeof(fields[0]); ++i) {
        const size_t length = strlen(fields[i]);
        if (size + length > sizeof(record)) return 1;
        memcpy(record + size, fields[i], length);
        size += length;
    }
    if (getuid() != SPOOL_UID) return 1;
    const int fd = open(VELK_SPOOL_PATH, O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) return 1;
    int ok = flock(fd, LOCK_EX) == 0;
    if (ok) {
        /* The room for the record, so that a full file system cannot tear it. */
        const off_t end = lseek(fd, 0, SEEK_END);
        ok = !(end >= 0 && fallocate(fd, FALLOC_FL_KEEP_SIZE, end, (off_t)size) != 0 &&
               errno == ENOSPC);
    }
    ok = ok && write(fd, record, size) == (ssize_t)size;
    ok = flock(fd, LOCK_UN) == 0 && ok;
    ok = close(fd) == 0 && ok;
    return ok ? 0 : 1;
}
