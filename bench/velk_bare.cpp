// velk_bare FEATURE DETAIL VALUE: sends one message as bench::bare_message does, with nothing of
// libvelk: the whole bare process that a whole velk process is set against. Exit status 0 sent
// or spooled, 1 not, 2 bad command line.
#include "support/bare_routes.h"

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    return bench::bare_message(argv[1], argv[2], argv[3]) == 0 ? 0 : 1;
}
