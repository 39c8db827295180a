// The emulated device in the states that the benchmark programs measure, prepared by the one
// fixture of the emulated device (host/fixture), and the user ID that they measure as.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "fixture/service_process.h"

namespace bench {

enum class DeviceState { kBeforeBoot, kBooted, kFactory };

// Empties the emulated device and sets it up in |state|: an empty spool file and a log file that
// any user may append to, the service manager's folder, the properties of a device
// (device_properties) and those of that state: "sys.boot_completed" "0" before boot and "1"
// after, "ro.factory.factory_binary" "factory" on a factory build. Ends the process on failure:
// a benchmark of a half-made device would measure nothing.
void prepare_device(DeviceState state);

// Sets a system property through the platform call, with root's rights while the process runs
// as the whitelisted user (see become_spool_user), unless it holds |value| already.
void set_property(const char* name, const char* value);

// Whether the spool file holds |records| records of |record_size| bytes, all whole: says on
// standard error what it holds when it does not.
bool spool_holds(long records, size_t record_size);

// Whether the spool file holds |records| copies of |record| back to back, byte for byte: says
// on standard error where it differs when it does not.
bool spool_holds_copies(long records, const std::string& record);

// Empty the spool file and the device log, so that long runs do not fill the disk.
void truncate_spool();
void truncate_log();

// Makes the real user ID of the process the whitelisted one (1203), so that velk_send_message
// takes the spool route before boot. As root the saved ID stays 0, for set_property; otherwise
// through a user namespace (test::become_uid). Returns an empty string, or what failed.
std::string become_spool_user();

// Takes root's effective ID back when become_spool_user kept it in reserve, so that a tool
// that writes its output as the process ends (valgrind) has its rights again, and a
// velk-service started before can be stopped.
void end_spool_user();

// A device after boot with a velk-service process (--drop) to send to, measured as the
// whitelisted user: prepare_device(kBooted), the service started, then become_spool_user. When
// it goes, root is taken back (end_spool_user), so that the service can be stopped.
class ServedDevice {
  public:
    ServedDevice();
    ~ServedDevice();
    ServedDevice(const ServedDevice&) = delete;
    ServedDevice& operator=(const ServedDevice&) = delete;

    // Empty when the device is ready; otherwise what failed.
    const std::string& failure() const { return failure_; }

    // The velk-service process, whose threads tell whether it sleeps.
    pid_t service_pid() const { return service_->pid(); }
    // How many transactions the service has refused so far, as its standard error says: a
    // one-way sender never hears of them otherwise.
    size_t service_refusals() const;

  private:
    std::unique_ptr<test::ServiceProcess> service_;
    std::string failure_;
};

}  // namespace bench
