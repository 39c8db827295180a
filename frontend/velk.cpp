// velk FEATURE [DETAIL [VALUE]]: sends one message from a shell.
//
// The library writes its diagnostics only to the Android log; this front end is what tells a
// person at a shell how it went. Exit status: 0 sent or spooled, 2 bad command line, 1 refused
// or failed, or a help that standard output did not take.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "velk.h"

// Shared by the full usage and the one line that a bad command line gets.
#define VELK_USAGE_LINE "usage: velk FEATURE [DETAIL [VALUE]]"

namespace {

constexpr char kUsage[] = VELK_USAGE_LINE
        "\n"
        "  FEATURE  feature code of exactly 4 bytes\n"
        "  DETAIL   free text (default: empty)\n"
        "  VALUE    signed 64-bit decimal integer (default: 0)\n"
        "Sends one message to the framework service once boot has completed, and appends it to\n"
        "the pre-boot spool before that (whitelisted users only).\n"
        "Exit status: 0 sent or spooled, 1 refused or failed (standard error says why), 2 bad\n"
        "command line; 1 also for this help when standard output cannot take it.\n";

constexpr char kShortUsage[] = VELK_USAGE_LINE
        "  (FEATURE: exactly 4 bytes; VALUE: a signed 64-bit "
        "decimal integer; see velk --help)\n";

// Says in words what the library's result means for this one message.
void explain_failure(int result) {
    switch (result) {
        case -ENODEV: fprintf(stderr, "velk: refused: this is a factory build\n"); return;
        case -EFAULT:
            // No service to be had, or one that the binder refused the message for (a full
            // queue, a dead process): the library's line in the log says which.
            fprintf(stderr,
                    "velk: the message did not reach the velk service: the service is not "
                    "available, or the binder refused the message (the log says which)\n");
            return;
        case -1:
            // Also what an EPERM from the spool file looks like; the log tells them apart.
            fprintf(stderr,
                    "velk: refused: user %u may not send messages before boot has completed\n",
                    getuid());
            return;
        default:
            fprintf(stderr, "velk: could not write the pre-boot spool: %s\n", strerror(-result));
            return;
    }
}

// Prints the help; 0, or 1 with a line on standard error when standard output did not take it.
int help() {
    const bool written = fputs(kUsage, stdout) >= 0 && fflush(stdout) == 0;
    const int error = errno;
    if (written && !ferror(stdout)) return 0;
    fprintf(stderr, "velk: standard output: %s\n", strerror(error));
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) return help();
    velk_log_init("velk");
    const char* feature = nullptr;
    const char* detail = nullptr;
    long value = 0;
    if (velk_verify_args(argc, argv, &feature, &detail, &value) != 0) {
        // The checker has logged what exactly is wrong.
        fputs(kShortUsage, stderr);
        return 2;
    }
    const int result = velk_send_message(feature, detail, value);
    if (result == 0) return 0;
    explain_failure(result);
    return 1;
}
