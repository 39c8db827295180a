// The emulated device of the host build, as the tests prepare and inspect it.
#pragma once

#include <sys/types.h>

#include <initializer_list>
#include <string>
#include <utility>

namespace test {

std::string device_path(const std::string& relative);  // Below the device root.
std::string spool_path();

// Empties the device: no properties, an empty log file, no spool file, no service folder.
void reset_device();

// A device after boot: an empty spool file, a running service manager (its folder) and
// "sys.boot_completed" set, but no service registered yet.
void reset_booted_device();

// Boots the properties afresh with |properties| ("name", "value"): every other property is
// unset, then each is set as setprop sets it.
void set_properties(std::initializer_list<std::pair<const char*, const char*>> properties);

// Creates the spool file, empty, with |mode| (owned by whoever runs the test).
void create_spool(mode_t mode = 0666);

std::string read_file(const std::string& path);
bool file_exists(const std::string& path);
void write_file(const std::string& path, const std::string& content, mode_t mode = 0644);

}  // namespace test
