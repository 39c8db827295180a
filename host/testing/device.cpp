#include "testing/device.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/system_properties.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/unique_fd.h"
#include "host/properties.h"
#include "spool/spool_path.h"
#include "testing/program.h"

namespace test {
namespace {

using velk::UniqueFd;

constexpr char kRoot[] = VELK_DEVICE_ROOT;
constexpr char kMarkerText[] =
        "The emulated device of a libvelk host build: its tests empty this folder.\n";
constexpr mode_t kFolderMode = 0755;
// Every user ID of the device writes the log and, in the tests, the spool.
constexpr mode_t kSharedFileMode = 0666;
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

[[noreturn]] void fail(const std::string& what) {
    fprintf(stderr, "velk device: %s: %s\n", what.c_str(), strerror(errno));
    exit(1);
}

// The names in the folder |dir|, but "." and "..".
std::vector<std::string> entries_of(int dir, const std::string& path) {
    const int fd = openat(dir, ".", kFolderFlags);
    DIR* const listing = fd >= 0 ? fdopendir(fd) : nullptr;
    if (listing == nullptr) fail("cannot list " + path);
    std::vector<std::string> names;
    while (const dirent* const entry = readdir(listing)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(listing);
    return names;
}

// Removes |name| from the folder |dir|, and first all it holds when it is a folder itself. A
// symlink is removed, never followed.
void remove_entry(int dir, const std::string& name, const std::string& path) {
    if (unlinkat(dir, name.c_str(), 0) == 0 || errno == ENOENT) return;
    if (errno != EISDIR) fail("cannot remove " + path);
    const UniqueFd folder(openat(dir, name.c_str(), kFolderFlags));
    if (!folder.ok()) fail("cannot open " + path);
    for (const std::string& entry : entries_of(folder.get(), path)) {
        remove_entry(folder.get(), entry, path + "/" + entry);
    }
    if (unlinkat(dir, name.c_str(), AT_REMOVEDIR) != 0) fail("cannot remove " + path);
}

// The folder |name| in |dir|, made when missing; mode 0755 whatever the umask, and never
// reached through a symlink.
int open_folder(int dir, const std::string& name, const std::string& path) {
    if (mkdirat(dir, name.c_str(), kFolderMode) != 0 && errno != EEXIST) {
        fail("cannot make " + path);
    }
    const int folder = openat(dir, name.c_str(), kFolderFlags);
    if (folder < 0 || fchmod(folder, kFolderMode) != 0) fail("cannot open " + path);
    return folder;
}

bool is_folder(int dir, const std::string& name) {
    struct stat status {};
    return fstatat(dir, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(status.st_mode);
}

bool marked(int root) {
    struct stat status {};
    return fstatat(root, kDeviceMarker, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISREG(status.st_mode);
}

// The device root, made and marked when it is missing or empty. A root that holds anything
// else but no marker may be any folder that a build was pointed at: it is left alone.
int open_root() {
    if (mkdir(kRoot, kFolderMode) != 0 && errno != EEXIST) {
        fail(std::string("cannot make ") + kRoot);
    }
    const int root = open(kRoot, kFolderFlags);
    if (root < 0 || fchmod(root, kFolderMode) != 0) fail(std::string("cannot open ") + kRoot);
    if (marked(root)) return root;
    // The marker is the first thing written into a root, so once anything is there, the marker
    // of a program preparing the device at the same time is too.
    if (!entries_of(root, kRoot).empty() && !marked(root)) {
        fprintf(stderr,
                "velk device: refusing to empty %s: it holds files but no %s, so it is no "
                "emulated device that this fixture made (remove it by hand if it is one)\n",
                kRoot, kDeviceMarker);
        exit(1);
    }
    const UniqueFd marker(openat(root, kDeviceMarker,
                                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!marker.ok() && errno != EEXIST) fail(std::string("cannot mark ") + kRoot);
    if (marker.ok() && write(marker.get(), kMarkerText, sizeof(kMarkerText) - 1) < 0) {
        fail(std::string("cannot mark ") + kRoot);
    }
    return root;
}

// Each folder of |relative| ("a/b/c") in turn, below |dir| (at |path|), made where missing.
void make_folders(int dir, const std::string& relative, const std::string& path) {
    const size_t slash = relative.find('/');
    const std::string name = relative.substr(0, slash);
    const UniqueFd folder(open_folder(dir, name, path + "/" + name));
    if (slash != std::string::npos) {
        make_folders(folder.get(), relative.substr(slash + 1), path + "/" + name);
    }
}

// What every host program of the device needs below the root, made where missing: the
// property area's folder, the spool's folders and the log file.
void make_layout(int root) {
    close(open_folder(root, "dev", device_path("dev")));
    const std::string spool = spool_path();
    const std::string prefix = device_path("");
    if (spool.compare(0, prefix.size(), prefix) != 0) {
        fprintf(stderr, "velk device: the spool %s is not below the device root\n", spool.c_str());
        exit(1);
    }
    const size_t name = spool.rfind('/');
    make_folders(root, spool.substr(prefix.size(), name - prefix.size()), kRoot);
    // Exclusive, so that it is this call's own new file; one already there stays as it is.
    const UniqueFd log(openat(root, "logcat", O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                              kSharedFileMode));
    if (!log.ok() && errno != EEXIST) fail("cannot make " + device_path("logcat"));
    if (log.ok() && fchmod(log.get(), kSharedFileMode) != 0) {
        fail("cannot open " + device_path("logcat"));
    }
}

// velk-spool-prepare on the spool: made with |mode| when missing, left as it is otherwise.
void prepare_spool(mode_t mode) {
    char octal[8];
    snprintf(octal, sizeof(octal), "%04o", static_cast<unsigned>(mode));
    const Ran ran = run_program("velk-spool-prepare", {"--mode", octal, spool_path()});
    if (ran.exit_status != 0) {
        fprintf(stderr, "velk device: velk-spool-prepare exited %d: %s", ran.exit_status,
                ran.err.c_str());
        exit(1);
    }
}

}  // namespace

std::string device_path(const std::string& relative) {
    return std::string(kRoot) + "/" + relative;
}

std::string spool_path() {
    return VELK_SPOOL_PATH;
}

std::string service_path(const char* name) {
    return device_path("binder/") + name;
}

void prepare_device() {
    const UniqueFd root(open_root());
    make_layout(root.get());
    prepare_spool(kSharedFileMode);
}

void reset_device() {
    const UniqueFd root(open_root());
    // Everything goes but the property area, which running processes keep mapped, and its
    // setters' lock, which a setter may hold: the area is emptied in place instead, as a fresh
    // boot would.
    for (const std::string& name : entries_of(root.get(), kRoot)) {
        if (name != kDeviceMarker && !(name == "dev" && is_folder(root.get(), name))) {
            remove_entry(root.get(), name, device_path(name));
        }
    }
    make_layout(root.get());
    const UniqueFd dev(openat(root.get(), "dev", kFolderFlags));
    if (!dev.ok()) fail("cannot open " + device_path("dev"));
    for (const std::string& name : entries_of(dev.get(), device_path("dev"))) {
        if (name.rfind("__properties__", 0) != 0) {
            remove_entry(dev.get(), name, device_path("dev/" + name));
        }
    }
    if (host::reset_properties() != 0) fail("cannot empty the property area");
}

void reset_booted_device() {
    reset_device();
    create_spool();
    start_service_manager();
    set_properties({{"sys.boot_completed", "1"}});
}

void start_service_manager() {
    const UniqueFd root(open_root());
    close(open_folder(root.get(), "binder", device_path("binder")));
}

void stop_service_manager() {
    const UniqueFd root(open_root());
    remove_entry(root.get(), "binder", device_path("binder"));
}

void set_properties(std::initializer_list<std::pair<const char*, const char*>> properties) {
    if (host::reset_properties() != 0) fail("cannot empty the property area");
    for (const auto& [name, value] : properties) {
        if (__system_property_set(name, value) != 0) fail(std::string("cannot set ") + name);
    }
}

void create_spool(mode_t mode) {
    if (unlink(spool_path().c_str()) != 0 && errno != ENOENT) fail("cannot remove " + spool_path());
    prepare_spool(mode);
}

}  // namespace test
