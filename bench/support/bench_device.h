// The emulated device as the benchmark programs prepare it, and the processes they start.
#pragma once

#include <sys/types.h>

#include <string>

namespace bench {

enum class DeviceState { kBeforeBoot, kBooted, kFactory };

std::string spool_path();

// Empties the emulated device and sets it up in |state|: an empty spool file that any user may
// append to, the service manager's folder, and the properties of that state. Aborts on failure:
// a benchmark of a half-made device would measure nothing.
void prepare_device(DeviceState state);

// Sets a system property through the platform call, with root's rights while the process runs
// as the whitelisted user (see become_spool_user).
void set_property(const char* name, const char* value);

// Empty the spool file and the device log, so that long runs do not fill the disk.
void truncate_spool();
void truncate_log();

// Makes the real user ID of the process the whitelisted one (1203), so that velk_send_message
// takes the spool road before boot. As root the saved ID stays 0, for set_property; otherwise
// through a user namespace. Returns an empty string, or what failed.
std::string become_spool_user();

// Takes root's effective ID back when become_spool_user kept it in reserve, so that a tool
// that writes its output as the process ends (valgrind) has its rights again.
void end_spool_user();

// velk-service in a process of its own, dropping what it receives. Started by the constructor,
// which returns once the service can be reached; stopped by the destructor.
class ServiceProcess {
  public:
    ServiceProcess();
    ~ServiceProcess();
    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;

    bool ready() const { return ready_; }

  private:
    pid_t pid_ = -1;
    bool ready_ = false;
};

}  // namespace bench
