#include "support/device.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "fixture/device.h"

namespace fuzz {

void prepare_device() {
    test::prepare_device();
    // Put in place by rename, which replaces whatever is there at once: the targets run side by
    // side, and each prepares the same device.
    const std::string logcat = test::device_path("logcat");
    const std::string link = logcat + "." + std::to_string(getpid());
    unlink(link.c_str());
    if (symlink("/dev/null", link.c_str()) != 0 || rename(link.c_str(), logcat.c_str()) != 0) {
        perror("logcat");
        abort();
    }
}

}  // namespace fuzz
