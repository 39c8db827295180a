// The emulated device of a host build, as the tests, the fuzz targets, the benchmarks and the
// demo prepare it: one folder, VELK_DEVICE_ROOT, compiled in.
//
// The tests run as root in CI, so nothing here lets another user of the machine steer them:
// every folder is mode 0755, nothing is opened through a symlink, modes are set on descriptors,
// and nothing is removed from a root that lacks the marker file that the fixture writes into
// every root it makes. A step that fails ends the process with one line on standard error: a
// test on a half-made device would only fail later, for a reason that hides this one.
#pragma once

#include <sys/types.h>

#include <initializer_list>
#include <string>
#include <utility>

namespace test {

// In the root of every device that the fixture makes; only a root that holds it is emptied.
constexpr char kDeviceMarker[] = ".velk-emulated-device";

std::string device_path(const std::string& relative);  // below the device root
std::string spool_path();                              // the library's own, compiled in
std::string service_path(const char* name);            // a service's socket

// Makes whatever of the device is missing and empties nothing: the root, its folders, a log
// file that every user may write, and the spool as a device's boot prepares it (velk-spool-
// prepare), writable by every user. For programs that share one device while they run.
void prepare_device();

// Empties the device: no properties, an empty log file that every user may write, no spool
// file, no service folder. Refuses, without removing anything, a root that holds anything but
// lacks the fixture's marker.
void reset_device();

// A device after boot: an empty spool file, a running service manager (its folder) and
// "sys.boot_completed" set, but no service registered yet.
void reset_booted_device();

// The host binder has a service manager while its folder exists.
void start_service_manager();
void stop_service_manager();  // the folder goes, with every service's socket in it

// Boots the properties afresh with |properties| ("name", "value"): every other property is
// unset, then each is set as setprop sets it.
void set_properties(std::initializer_list<std::pair<const char*, const char*>> properties);

// Replaces the spool with an empty one of |mode|, made by velk-spool-prepare as a device's boot
// makes it (owned by whoever runs the test).
void create_spool(mode_t mode = 0666);

}  // namespace test
