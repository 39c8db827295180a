#include "support/bench_device.h"

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/system_properties.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/properties.h"

namespace bench {
namespace {

constexpr uid_t kSpoolUid = 1203;
const std::string kRoot = VELK_DEVICE_ROOT;

void fail(const char* what) {
    fprintf(stderr, "bench: %s: %s\n", what, strerror(errno));
    abort();
}

void make_folder(const std::string& path) {
    if (mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) fail(path.c_str());
    // Open to every user: the benchmarks write here after giving up root.
    if (chmod(path.c_str(), 0777) != 0) fail(path.c_str());
}

bool write_proc(const char* path, const std::string& text) {
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return written;
}

// Root's rights for one scope, when the process gave them up only for the time being.
class LentRoot {
  public:
    LentRoot() {
        uid_t real = 0;
        uid_t saved = 0;
        if (getresuid(&real, &effective_, &saved) != 0 || saved != 0 || effective_ == 0) return;
        if (seteuid(0) != 0) fail("seteuid(0)");
        lent_ = true;
    }
    ~LentRoot() {
        if (lent_ && seteuid(effective_) != 0) fail("seteuid");
    }
    LentRoot(const LentRoot&) = delete;
    LentRoot& operator=(const LentRoot&) = delete;

  private:
    uid_t effective_ = 0;
    bool lent_ = false;
};

}  // namespace

std::string spool_path() {
    return kRoot + "/data/local/velk/preboot.log";
}

void prepare_device(DeviceState state) {
    // Everything goes but the property area, which this process has mapped since it started:
    // that is emptied in place, so that the service and the writers it starts share it.
    if (system(("mkdir -p '" + kRoot + "' && find '" + kRoot +
                "' -mindepth 1 -maxdepth 1 ! -name dev -exec rm -rf {} +")
                       .c_str()) != 0) {
        fail("emptying the device");
    }
    if (host::reset_properties() != 0) fail("emptying the property area");
    make_folder(kRoot);
    make_folder(kRoot + "/data");
    make_folder(kRoot + "/data/local");
    make_folder(kRoot + "/data/local/velk");
    make_folder(kRoot + "/binder");
    // Both written by the benchmarks after they gave up root.
    for (const std::string& path : {spool_path(), kRoot + "/logcat"}) {
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0 || fchmod(fd, 0666) != 0) fail(path.c_str());
        close(fd);
    }
    switch (state) {
        case DeviceState::kBeforeBoot: break;
        case DeviceState::kBooted: set_property("sys.boot_completed", "1"); break;
        case DeviceState::kFactory: set_property("ro.factory.factory_binary", "factory"); break;
    }
}

void set_property(const char* name, const char* value) {
    int result = 0;
    {
        const LentRoot root;
        result = __system_property_set(name, value);
    }
    if (result != 0) {
        fprintf(stderr, "bench: cannot set %s\n", name);
        abort();
    }
}

void truncate_spool() {
    if (truncate(spool_path().c_str(), 0) != 0) fail("truncate spool");
}

void truncate_log() {
    if (truncate((kRoot + "/logcat").c_str(), 0) != 0 && errno != ENOENT) fail("truncate logcat");
}

std::string become_spool_user() {
    if (getuid() == kSpoolUid) return "";
    if (geteuid() == 0) {
        if (setgroups(0, nullptr) != 0) return "setgroups";
        if (setresuid(kSpoolUid, kSpoolUid, 0) != 0) return "setresuid";
        return "";
    }
    const uid_t outer_uid = geteuid();
    const gid_t outer_gid = getegid();
    if (unshare(CLONE_NEWUSER) != 0) return "unshare(CLONE_NEWUSER)";
    if (!write_proc("/proc/self/setgroups", "deny")) return "setgroups deny";
    if (!write_proc("/proc/self/uid_map",
                    std::to_string(kSpoolUid) + " " + std::to_string(outer_uid) + " 1")) {
        return "uid_map";
    }
    if (!write_proc("/proc/self/gid_map",
                    std::to_string(kSpoolUid) + " " + std::to_string(outer_gid) + " 1")) {
        return "gid_map";
    }
    return getuid() == kSpoolUid ? "" : "getuid";
}

void end_spool_user() {
    uid_t real = 0;
    uid_t effective = 0;
    uid_t saved = 0;
    if (getresuid(&real, &effective, &saved) == 0 && saved == 0 && effective != 0) {
        if (seteuid(0) != 0) fail("seteuid(0)");
    }
}

ServiceProcess::ServiceProcess() {
    const std::string errors = kRoot + "/velk-service.err";
    pid_ = fork();
    if (pid_ < 0) fail("fork");
    if (pid_ == 0) {
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        const int err = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (null < 0 || err < 0 || dup2(null, STDOUT_FILENO) < 0 || dup2(err, STDERR_FILENO) < 0) {
            _exit(126);
        }
        const char* const program = VELK_PROGRAM_DIR "/velk-service";
        execl(program, program, "--drop", static_cast<char*>(nullptr));
        _exit(127);
    }
    // It says so on standard error once its socket is bound.
    for (int tries = 0; tries < 1000 && !ready_; ++tries) {
        const int fd = open(errors.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            char text[256] = {};
            const ssize_t got = read(fd, text, sizeof(text) - 1);
            close(fd);
            ready_ = got > 0 && strstr(text, "ready") != nullptr;
        }
        if (!ready_) {
            const timespec pause = {0, 10 * 1000 * 1000};
            nanosleep(&pause, nullptr);
        }
    }
}

ServiceProcess::~ServiceProcess() {
    if (pid_ <= 0) return;
    // Started before the process gave up root.
    const LentRoot root;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
}

}  // namespace bench
