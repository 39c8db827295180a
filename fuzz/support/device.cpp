#include "support/device.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzz {
namespace {

void make_folder(const std::string& path) {
    if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
        perror(path.c_str());
        abort();
    }
}

}  // namespace

std::string spool_path() {
    return VELK_DEVICE_ROOT "/data/local/velk/preboot.log";
}

void prepare_device() {
    const std::string root = VELK_DEVICE_ROOT;
    for (const char* folder : {"", "/data", "/data/local", "/data/local/velk"}) {
        make_folder(root + folder);
    }
    // Never emptied here: the spool target empties it before each input, and may be running.
    const int spool = open(spool_path().c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (spool < 0) {
        perror("spool file");
        abort();
    }
    close(spool);
    // Put in place by rename, which replaces whatever is there at once: the targets run side by
    // side, and each prepares the same device.
    const std::string logcat = root + "/logcat";
    const std::string link = logcat + "." + std::to_string(getpid());
    unlink(link.c_str());
    if (symlink("/dev/null", link.c_str()) != 0 || rename(link.c_str(), logcat.c_str()) != 0) {
        perror("logcat");
        abort();
    }
}

}  // namespace fuzz
