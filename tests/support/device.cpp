#include "support/device.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace test {

std::string device_path(const std::string& relative) {
    return std::string(VELK_DEVICE_ROOT) + "/" + relative;
}

std::string spool_path() {
    return device_path("data/local/velk/preboot.log");
}

void reset_device() {
    const std::string command =
            "rm -rf '" + device_path("") + "' && mkdir -p '" + device_path("data/local/velk") + "'";
    if (system(command.c_str()) != 0) abort();
    chmod(device_path("").c_str(), 0777);
}

void reset_booted_device() {
    reset_device();
    create_spool();
    mkdir(device_path("binder").c_str(), 0777);
    set_properties({{"sys.boot_completed", "1"}});
}

void set_properties(std::initializer_list<std::pair<const char*, const char*>> properties) {
    std::string content;
    for (const auto& [name, value] : properties) content += std::string(name) + "=" + value + "\n";
    write_file(device_path("system.prop"), content);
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
