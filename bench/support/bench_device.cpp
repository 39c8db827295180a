/*
 * Sets up the emulated device, moves the process between root and UID 1203, and checks what the
 * spool file holds after a run. The order counts: prepare_device comes first, then
 * become_spool_user, which for a root process leaves 0 as the saved user ID. That reserve is what
 * set_property borrows for one call and end_spool_user takes back for good. ServedDevice runs
 * these steps around a service process.
 */
#include "support/bench_device.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/system_properties.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fixture/device.h"
#include "helpers/files.h"
#include "helpers/user_id.h"
#include "support/property_population.h"

namespace bench {
namespace {

constexpr uid_t kSpoolUid = 1203;

void fail(const char* what) {
    fprintf(stderr, "bench: %s: %s\n", what, strerror(errno));
    abort();
}

// Root's rights for one scope, when the process gave them up only for the time being.
class LentRoot {
  public:
    LentRoot() {
        uid_t real = 0;
        uid_t saved = 0;
        // Lends only when there is something to lend: a saved ID of 0 under another effective ID.
        // A process that is root already, or has no root in reserve, is left as it is.
        if (getresuid(&real, &effective_, &saved) != 0 || saved != 0 || effective_ == 0) return;
        if (seteuid(0) != 0) fail("seteuid(0)");
        lent_ = true;
    }
    ~LentRoot() {
        // Ending the process beats going on as root, which would measure the wrong user.
        if (lent_ && seteuid(effective_) != 0) fail("seteuid");
    }
    LentRoot(const LentRoot&) = delete;
    LentRoot& operator=(const LentRoot&) = delete;

  private:
    uid_t effective_ = 0;
    bool lent_ = false;
};

}  // namespace

void prepare_device(DeviceState state) {
    test::reset_device();
    // The spool and the log file are open to every user: the benchmarks write them after giving
    // up root.
    test::create_spool(0666);
    test::start_service_manager();
    // The filling goes in before the state's own property, which it never contains.
    for (const auto& [name, value] : device_properties()) set_property(name.c_str(), value.c_str());
    switch (state) {
        case DeviceState::kBeforeBoot: set_property("sys.boot_completed", "0"); break;
        case DeviceState::kBooted: set_property("sys.boot_completed", "1"); break;
        case DeviceState::kFactory: set_property("ro.factory.factory_binary", "factory"); break;
    }
}

void set_property(const char* name, const char* value) {
    // Setting the value that is there would only rewrite the property's slot under the
    // measured reads.
    char current[PROP_VALUE_MAX];
    // The call returns the value's length, 0 for an unset property, so an empty value is written
    // even when it is there already.
    if (__system_property_get(name, current) > 0 && strcmp(current, value) == 0) return;
    int result = 0;
    {
        // The inner block gives root back before the result is looked at.
        const LentRoot root;
        result = __system_property_set(name, value);
    }
    if (result != 0) {
        fprintf(stderr, "bench: cannot set %s\n", name);
        abort();
    }
}

bool spool_holds(long records, size_t record_size) {
    struct stat spool {};
    const long expected = records * static_cast<long>(record_size);
    // The size stays 0 from the initializer when stat fails, and the message then reports 0 bytes.
    if (stat(test::spool_path().c_str(), &spool) == 0 && spool.st_size == expected) return true;
    fprintf(stderr, "bench: the spool holds %ld bytes, not the %ld of %ld records\n",
            static_cast<long>(spool.st_size), expected, records);
    return false;
}

bool spool_holds_copies(long records, const std::string& record) {
    // With the total size settled first, the loop below need not look for bytes after the last
    // record.
    if (!spool_holds(records, record.size())) return false;
    const int fd = open(test::spool_path().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        fprintf(stderr, "bench: cannot read the spool: %s\n", strerror(errno));
        return false;
    }
    std::string held(record.size(), '\0');
    long matched = 0;
    // Stops at the first short read or differing record, whose number counted from 1 is matched +
    // 1.
    while (matched < records &&
           read(fd, held.data(), held.size()) == static_cast<ssize_t>(held.size()) &&
           held == record) {
        ++matched;
    }
    close(fd);
    if (matched == records) return true;
    fprintf(stderr, "bench: record %ld of the %ld in the spool is not the one sent\n", matched + 1,
            records);
    return false;
}

void truncate_spool() {
    test::empty_file(test::spool_path());
}

void truncate_log() {
    test::empty_file(test::device_path("logcat"));
}

std::string become_spool_user() {
    if (getuid() == kSpoolUid) return "";
    if (geteuid() == 0) {
        // The groups go first, since setgroups needs the root rights that the next call gives up.
        if (setgroups(0, nullptr) != 0) return "setgroups";
        if (setresuid(kSpoolUid, kSpoolUid, 0) != 0) return "setresuid";
        return "";
    }
    return test::become_uid(kSpoolUid);
}

void end_spool_user() {
    uid_t real = 0;
    uid_t effective = 0;
    uid_t saved = 0;
    // The same test as LentRoot's, but nothing restores the ID later. The real ID stays 1203.
    if (getresuid(&real, &effective, &saved) == 0 && saved == 0 && effective != 0) {
        if (seteuid(0) != 0) fail("seteuid(0)");
    }
}

ServedDevice::ServedDevice() {
    prepare_device(DeviceState::kBooted);
    service_ = std::make_unique<test::ServiceProcess>(std::vector<std::string>{"--drop"});
    if (!service_->ready()) {
        failure_ = "velk-service did not start";
        // The process has not changed its user yet at this point.
        return;
    }
    const std::string failed = become_spool_user();
    if (!failed.empty()) failure_ = "cannot become UID 1203: " + failed;
}

size_t ServedDevice::service_refusals() const {
    const std::string& errors = service_->errors();
    size_t count = 0;
    // Counts occurrences of the word, so two on one line count twice.
    for (size_t at = errors.find("refused"); at != std::string::npos;
         at = errors.find("refused", at + 1)) {
        ++count;
    }
    return count;
}

ServedDevice::~ServedDevice() {
    // A destructor's body runs before its members go, so root is back when service_ is destroyed.
    end_spool_user();
}

}  // namespace bench
