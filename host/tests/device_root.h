// Shared by the tests that use the service folder of the emulated device.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace host_test {

inline std::string service_dir() {
    return VELK_DEVICE_ROOT "/binder";
}

inline std::string service_path(const char* name) {
    return service_dir() + "/" + name;
}

inline bool exists(const std::string& path) {
    struct stat status;
    return lstat(path.c_str(), &status) == 0;
}

inline void make_service_dir() {
    mkdir(VELK_DEVICE_ROOT, 0755);
    mkdir(service_dir().c_str(), 0755);
}

// Empties and removes the folder: the service manager is then "down".
inline void remove_service_dir() {
    if (DIR* const dir = opendir(service_dir().c_str())) {
        while (const dirent* const entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") unlink((service_dir() + "/" + name).c_str());
        }
        closedir(dir);
    }
    rmdir(service_dir().c_str());
}

}  // namespace host_test
