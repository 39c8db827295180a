// velk-spool [FILE]: shows the pre-boot spool as JSON lines and reports its damaged records.
//
// The library only appends to the spool and nothing of it reads the file back; this is the
// reader for people and scripts on a device or on the host. It opens the file read-only and
// reads it under a shared lock, a part at a time, so that it never shows a record glued from
// what the file held before and after the framework emptied it, and holds writers up only
// while it reads.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "spool/spool_path.h"
#include "spool_listing.h"

// Turns the command line into one path, hands it to list_spool and makes that function's result
// the exit status. Whatever goes to standard output, the help or the listing, leaves through
// with_output_flushed, which can still turn the status into 2. A bad command line skips that step,
// because it has written to standard error only. The usage line is a macro so that both help texts
// can join it to their own literals at compile time.
#define VELK_SPOOL_USAGE_LINE "usage: velk-spool [FILE]"

namespace {

// Print this with fputs, not as a printf format: it holds a literal "%ld". The 16 MiB, 4096 bytes
// and 5 s in it are typed by hand, not taken from kMaxRecordBytes, kTearBoundary and kLockWaitMs,
// so a change to one of those constants needs a change here too.
constexpr char kUsage[] = VELK_SPOOL_USAGE_LINE
        "\n"
        "Reads the pre-boot spool FILE (default: " VELK_SPOOL_PATH
        ")\n"
        "and prints each well-formed record as one JSON line on standard output:\n"
        "  {\"offset\":N,\"feature\":\"...\",\"detail\":\"...\",\"value\":N}\n"
        "offset is the record's first byte in the file; value is the exact int64 as a JSON "
        "number.\n"
        "\n"
        "A well-formed record is the bytes up to and including a newline (0x0A) that hold\n"
        "exactly two separators (0x1F) and end in a value as \"%ld\" writes it: an optional\n"
        "minus sign, digits without a leading zero, within int64.\n"
        "\n"
        "Fields are bytes, not necessarily UTF-8. In the JSON string, each byte that is not\n"
        "part of a valid UTF-8 sequence shows as U+FFFD, and the line then also carries the\n"
        "field's exact bytes in base64 (RFC 4648, with padding) after \"value\":\n"
        "  \"feature_base64\":\"...\" and \"detail_base64\":\"...\".\n"
        "Without such a key the string holds the field's bytes exactly.\n"
        "\n"
        "Every other record is damaged: it gets one line on standard error,\n"
        "  velk-spool: FILE: offset N: WHAT IS WRONG\n"
        "and reading goes on with the next record. The spool escapes nothing, so a detail that\n"
        "holds 0x1F gives a record with too many separators, and one that holds a newline gives\n"
        "two damaged records. A record that holds a NUL byte is damaged: the library writes\n"
        "none, but a range of the file zeroed or punched out reads as NULs. A failed write\n"
        "leaves the start of a record, which the next record is glued onto: one damaged\n"
        "record. A file whose last byte is not a newline ends in a damaged record cut short.\n"
        "A record longer than 16 MiB is not decoded: it is reported damaged with its size.\n"
        "\n"
        "A sender killed while it appends leaves the start of its record, which ends at a\n"
        "multiple of 4096 bytes in the file (the kernel stops a write between pages), and the\n"
        "next record is glued onto it. So a record that is damaged, or well formed with a\n"
        "feature code of other than 4 bytes, is shown as two when its bytes from such a\n"
        "multiple on are a well-formed record with a 4-byte feature code: the torn piece,\n"
        "damaged (\"no newline before the record at offset N (record cut short)\"), and the\n"
        "record at N, also behind two tears or more. Where every sender uses 4-byte feature\n"
        "codes and details without 0x1F and 0x0A, a record found so is always the whole record\n"
        "that a sender wrote there: no piece of a record, torn or not, looks like one. A detail\n"
        "that holds 0x1F or 0x0A can make any record appear, found so or not.\n"
        "\n"
        "FILE must be a regular file: a FIFO, a device or a directory is refused in one line.\n"
        "Only the bytes that FILE held when it was opened are read: records appended since\n"
        "are left for the next run, and so is a last record without its newline when FILE has\n"
        "grown since: it was being appended.\n"
        "FILE is read a part at a time, each under a shared lock (flock) on it: writers take\n"
        "the lock for each record, and the framework holds it while it reads and empties the\n"
        "spool. So a writer waits only while a part is read, never while records are printed,\n"
        "and each record shown stood whole in FILE at one moment, at its offset: a FILE emptied\n"
        "while being read, and refilled or not, ends where it no longer continues what was\n"
        "read; a FILE truncated ends where it now ends. The record that the emptying or the\n"
        "truncation cut is left out, not reported as damaged. A lock held for more than 5 s\n"
        "(by a sender stopped while it appends, say) ends the listing in one line.\n"
        "Never writes to FILE.\n"
        "\n"
        "Exit status: 0 every record well formed (an empty file too), 1 some record damaged,\n"
        "2 bad command line, FILE cannot be read, is not a regular file or stays locked, or\n"
        "standard output cannot be written (this help's too).\n";

constexpr char kShortUsage[] = VELK_SPOOL_USAGE_LINE " (see velk-spool --help)";

// For "velk-spool -x" this prints: velk-spool: unknown option: "-x"; usage: velk-spool [FILE] (see
// velk-spool --help). The caller returns the result at once, so no file is opened.
int bad_command_line(const char* why, const char* argument) {
    fprintf(stderr, "velk-spool: %s: \"%s\"; %s\n", why, argument, kShortUsage);
    return 2;
}

// |status|, or 2 when standard output did not take everything written to it.
int with_output_flushed(int status) {
    // stdio buffers output, so a short listing may reach the file or pipe only here, and a full
    // disk shows up no earlier.
    const bool flushed = fflush(stdout) == 0;
    // Saved at once, since later library calls may change errno. It means something only when the
    // flush failed.
    const int error = errno;
    // Both checks are needed: list_spool ignores what fwrite returns, and a write that failed
    // there leaves the stream's error flag set even if this last flush succeeds.
    if (flushed && !ferror(stdout)) return status;
    // After an earlier failure errno may be long overwritten, so only a failed flush is given its
    // reason.
    fprintf(stderr, "velk-spool: standard output: %s\n",
            flushed ? "a write failed" : strerror(error));
    // Replaces 1 as well as 0: lost output outranks damaged records.
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    const char* path = nullptr;
    bool options_done = false;
    for (int i = 1; i < argc; ++i) {
        const char* const argument = argv[i];
        // An empty argument has NUL as its first byte, so it counts as a FILE. A lone "-" is
        // refused as an unknown option and does not mean standard input.
        if (!options_done && argument[0] == '-') {
            // Arguments are handled in order: "FILE --help" prints the help, while "-x --help" has
            // already failed at "-x".
            if (strcmp(argument, "--help") == 0 || strcmp(argument, "-h") == 0) {
                fputs(kUsage, stdout);
                return with_output_flushed(0);
            }
            if (strcmp(argument, "--") == 0) {
                // From here on even "-x", or a second "--", is a FILE name.
                options_done = true;
                continue;
            }
            return bad_command_line("unknown option", argument);
        }
        if (path != nullptr) return bad_command_line("a second FILE", argument);
        path = argument;
    }
    // The listing is complete before the flush is checked, since it is the argument of that call.
    return with_output_flushed(
            velk_spool::list_spool(path != nullptr ? path : VELK_SPOOL_PATH, stdout, stderr));
}
