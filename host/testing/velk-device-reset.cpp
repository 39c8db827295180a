// velk-device-reset: empties the emulated device of this build as the tests do before each of
// theirs, for the demo and for trying the library by hand: no properties, an empty log, no
// spool file, no service manager. A root that the fixture did not make is refused, untouched.
#include <cstdio>

#include "testing/device.h"

int main(int argc, char** /*argv*/) {
    if (argc != 1) {
        fprintf(stderr, "usage: velk-device-reset\n");
        return 2;
    }
    test::reset_device();
    return 0;
}
