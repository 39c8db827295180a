// velk-spool-prepare [--mode MODE] [FILE]: makes sure that the pre-boot spool exists, for init to
// run once at boot before any sender starts.
//
// The library never creates the spool, and init cannot create an empty file without emptying an
// existing one, which would lose the records of a boot that never completed. So this creates
// the file when it is missing and otherwise leaves it exactly as it is: it never truncates,
// writes, or changes the owner or mode of a file that exists. init sets those afterwards.
//
// Only the C library: it runs before anything else of the system is up, and so it carries no
// C++ runtime either.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "spool/spool_path.h"

namespace {

constexpr char kUsage[] =
        "usage: velk-spool-prepare [--mode MODE] [FILE]\n"
        "Creates the pre-boot spool FILE (default: " VELK_SPOOL_PATH
        ") empty with the octal\n"
        "permission MODE (default: 0600) when it is missing. A FILE that exists is left as it\n"
        "is: never emptied, written or given another owner or mode. Anything that is not a\n"
        "regular file with one name (a symbolic link, a FIFO, a folder, a device, a file with\n"
        "other hard links) is refused.\n"
        "Exit status: 0 the spool is there, 1 refused or failed (one line says why), 2 bad\n"
        "command line; 1 also for this help when standard output cannot take it.\n";

constexpr mode_t kDefaultMode = 0600;

int bad_command_line(const char* why, const char* argument) {
    fprintf(stderr, "velk-spool-prepare: %s: \"%s\" (see velk-spool-prepare --help)\n", why,
            argument);
    return 2;
}

// What stands at |path| when it is not a regular file, in words; null when it is one.
const char* kind_of(const struct stat& status) {
    if (S_ISREG(status.st_mode)) return nullptr;
    if (S_ISLNK(status.st_mode)) return "a symbolic link";
    if (S_ISDIR(status.st_mode)) return "a folder";
    if (S_ISFIFO(status.st_mode)) return "a FIFO";
    if (S_ISSOCK(status.st_mode)) return "a socket";
    if (S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode)) return "a device";
    return "not a file";
}

int refuse(const char* path, const char* why) {
    fprintf(stderr, "velk-spool-prepare: %s: %s; left as it is\n", path, why);
    return 1;
}

int refuse_kind(const char* path, const char* kind) {
    char why[64];
    snprintf(why, sizeof(why), "is %s, not a regular file", kind);
    return refuse(path, why);
}

int prepare(const char* path, mode_t mode) {
    // The mode given is the mode a new file gets, whatever the caller's umask.
    umask(0);
    // O_NONBLOCK: a FIFO without a reader must be refused, not waited on; for a regular file
    // it changes nothing.
    const int fd =
            open(path, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, mode);
    if (fd < 0) {
        const int error = errno;
        // Say what stands there when that is why it could not be opened.
        struct stat status = {};
        if (lstat(path, &status) == 0 && kind_of(status) != nullptr) {
            return refuse_kind(path, kind_of(status));
        }
        fprintf(stderr, "velk-spool-prepare: %s: %s\n", path, strerror(error));
        return 1;
    }
    struct stat status = {};
    int result = 0;
    if (fstat(fd, &status) != 0) {
        fprintf(stderr, "velk-spool-prepare: %s: %s\n", path, strerror(errno));
        result = 1;
    } else if (kind_of(status) != nullptr) {
        result = refuse_kind(path, kind_of(status));
    } else if (status.st_nlink != 1) {
        // init gives the spool its owner and mode next; through another name that would be
        // another file's.
        result = refuse(path, "has other hard links");
    }
    close(fd);
    return result;
}

// Prints the help; 0, or 1 with a line on standard error when standard output did not take it.
int help() {
    const bool written = fputs(kUsage, stdout) >= 0 && fflush(stdout) == 0;
    const int error = errno;
    if (written && !ferror(stdout)) return 0;
    fprintf(stderr, "velk-spool-prepare: standard output: %s\n", strerror(error));
    return 1;
}

bool parse_mode(const char* text, mode_t* mode) {
    if (text[0] < '0' || text[0] > '7') return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long value = strtoul(text, &end, 8);
    if (errno != 0 || *end != '\0' || value > 0777) return false;
    *mode = static_cast<mode_t>(value);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const char* path = nullptr;
    mode_t mode = kDefaultMode;
    for (int i = 1; i < argc; ++i) {
        const char* const argument = argv[i];
        if (strcmp(argument, "--help") == 0 || strcmp(argument, "-h") == 0) return help();
        if (strcmp(argument, "--mode") == 0) {
            if (i + 1 == argc) return bad_command_line("--mode needs a value", argument);
            if (!parse_mode(argv[++i], &mode)) {
                return bad_command_line("not an octal mode of at most 0777", argv[i]);
            }
            continue;
        }
        if (argument[0] == '-') return bad_command_line("unknown option", argument);
        if (path != nullptr) return bad_command_line("a second FILE", argument);
        path = argument;
    }
    return prepare(path != nullptr ? path : VELK_SPOOL_PATH, mode);
}
