#include "spool_listing.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <android-base/unique_fd.h>

#include "json_output.h"
#include "record_reader.h"
#include "spool_record.h"

namespace velk_spool {
namespace {

// Why a file that opened is not read, in the words of its one line.
const char* not_regular(mode_t mode) {
    switch (mode & S_IFMT) {
        case S_IFDIR: return "a directory, not a regular file";
        case S_IFIFO: return "a FIFO, not a regular file";
        case S_IFCHR: return "a character device, not a regular file";
        case S_IFBLK: return "a block device, not a regular file";
        default: return "not a regular file";
    }
}

int cannot_read(const char* path, const std::string& why, FILE* out, FILE* err) {
    // Both streams often go to one place: keep the lines in file order there too.
    fflush(out);
    fprintf(err, "velk-spool: %s: %s\n", path, why.c_str());
    return 2;
}

}  // namespace

int list_spool(const char* path, FILE* out, FILE* err) {
    // Without O_NONBLOCK a FIFO that no one writes to would hold the open for ever; it is
    // refused right after, as everything but a regular file is: a FIFO or a device may never
    // end. O_NOCTTY: a terminal named by mistake does not become this process's.
    const android::base::unique_fd fd(open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) return cannot_read(path, strerror(errno), out, err);
    struct stat file {};
    if (fstat(fd.get(), &file) != 0) return cannot_read(path, strerror(errno), out, err);
    if (!S_ISREG(file.st_mode)) return cannot_read(path, not_regular(file.st_mode), out, err);

    RecordReader reader(fd.get(), static_cast<uint64_t>(file.st_size));
    RawRecord raw;
    bool damaged = false;
    const auto report = [&](uint64_t offset, const std::string& problem) {
        damaged = true;
        fflush(out);  // as in cannot_read
        fprintf(err, "velk-spool: %s: offset %llu: %s\n", path,
                static_cast<unsigned long long>(offset), problem.c_str());
    };
    int got;
    while ((got = reader.next(&raw)) > 0) {
        Record record = check_record(raw);
        const size_t torn = record_after_tear(raw);
        if (torn > 0) {
            report(raw.offset, "no newline before the record at offset " +
                                       std::to_string(raw.offset + torn) + " (record cut short)");
            raw = tail_of(raw, torn);
            record = check_record(raw);
        }
        if (record.well_formed) {
            const std::string line = json_line(raw.offset, record);
            fwrite(line.data(), 1, line.size(), out);
        } else {
            report(raw.offset, record.problem);
        }
    }
    if (got == kLockHeld) {
        return cannot_read(path,
                           "locked by another process for " + std::to_string(kLockWaitMs / 1000) +
                                   " s (a sender stopped while appending holds it)",
                           out, err);
    }
    if (got < 0) return cannot_read(path, strerror(-got), out, err);
    return damaged ? 1 : 0;
}

}  // namespace velk_spool
