#include "support/device.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/system_properties.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "host/properties.h"

namespace test {

std::string device_path(const std::string& relative) {
    return std::string(VELK_DEVICE_ROOT) + "/" + relative;
}

std::string spool_path() {
    return device_path("data/local/velk/preboot.log");
}

void reset_device() {
    // Everything goes but the property area, which running processes keep mapped, and its
    // setters' lock, which a setter may hold: the area is emptied in place instead, as a fresh
    // boot would.
    const std::string root = device_path("");
    const std::string command = "mkdir -p '" + root + "' && find '" + root +
                                "' -mindepth 1 -maxdepth 1 ! -name dev -exec rm -rf {} + && " +
                                "find '" + root + "dev' -mindepth 1 -maxdepth 1 " +
                                "! -name '__properties__*' -exec rm -rf {} + 2>/dev/null; " +
                                "mkdir -p '" + device_path("data/local/velk") + "'";
    if (system(command.c_str()) != 0) abort();
    if (chmod(root.c_str(), 0755) != 0) abort();
    // Processes of every user ID log, as on a device; none may create files in the root.
    write_file(device_path("logcat"), "", 0666);
    if (host::reset_properties() != 0) abort();
}

void reset_booted_device() {
    reset_device();
    create_spool();
    mkdir(device_path("binder").c_str(), 0755);
    set_properties({{"sys.boot_completed", "1"}});
}

void set_properties(std::initializer_list<std::pair<const char*, const char*>> properties) {
    if (host::reset_properties() != 0) abort();
    for (const auto& [name, value] : properties) {
        if (__system_property_set(name, value) != 0) abort();
    }
}

void create_spool(mode_t mode) {
    unlink(spool_path().c_str());
    write_file(spool_path(), "", mode);
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

bool file_exists(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0;
}

void write_file(const std::string& path, const std::string& content, mode_t mode) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    if (chmod(path.c_str(), mode) != 0) abort();
}

}  // namespace test
