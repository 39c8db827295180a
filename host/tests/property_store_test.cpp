// The host's system properties: one shared area per context, mapped at the first read of a name
// in it, read without a system call, set by its owner only, never seen half set, never reached
// through a planted symlink, never formatted again.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/system_properties.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fixture/device.h"
#include "fixture/lock_holder.h"
#include "fixture/program.h"
#include "helpers/child.h"
#include "helpers/files.h"
#include "host/test_hooks.h"

namespace {

const std::string kRoot = VELK_DEVICE_ROOT;
const std::string kDeviceDir = kRoot + "/dev";
const std::string kAreasDir = kDeviceDir + "/__properties__";
const std::string kAreaPath = kAreasDir + "/u:object_r:default_prop:s0";  // the default context
const std::string kSystemAreaPath = kAreasDir + "/u:object_r:system_prop:s0";
const std::string kLockPath = kDeviceDir + "/__properties__.lock";
const std::string kSavedPath = kRoot + "/saved";

std::string get(const char* name) {
    char value[PROP_VALUE_MAX];
    const int size = __system_property_get(name, value);
    EXPECT_EQ(static_cast<size_t>(size), strlen(value)) << name;
    return value;
}

struct Outcome {
    int status;  // the exit status, or 128 + the signal that killed it
    std::string out;
};

int wait_for(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Runs the tool |program| with |args| as a real process, as user |uid| when it is 0 or more,
// and collects its standard output.
Outcome run_as(const char* program, const std::vector<std::string>& args, int uid) {
    const test::Ran ran = test::run_program(program, args, uid);
    return {ran.exit_status, ran.out};
}

Outcome run(const char* program, const std::vector<std::string>& args) {
    return run_as(program, args, -1);
}

// Runs |scenario| in a forked child; returns its exit status (128 + signal when killed).
int in_child(const std::function<int()>& scenario) {
    const pid_t pid = fork();
    if (pid == 0) _exit(scenario());
    return pid < 0 ? -1 : wait_for(pid);
}

// Moves the area aside, and back when it goes: meanwhile this process's mapping stays the
// area's, and its path holds whatever a test puts there.
class AreaMovedAside {
  public:
    AreaMovedAside() : moved_(rename(kAreaPath.c_str(), kSavedPath.c_str()) == 0) {}
    ~AreaMovedAside() {
        if (moved_) rename(kSavedPath.c_str(), kAreaPath.c_str());
    }
    AreaMovedAside(const AreaMovedAside&) = delete;
    AreaMovedAside& operator=(const AreaMovedAside&) = delete;

    bool moved() const { return moved_; }

  private:
    const bool moved_;
};

// The same for the areas' folder: whatever a test leaves in its place goes.
class FolderMovedAside {
  public:
    FolderMovedAside() : moved_(rename(kAreasDir.c_str(), kSavedPath.c_str()) == 0) {}
    ~FolderMovedAside() {
        if (!moved_) return;
        if (DIR* const folder = opendir(kAreasDir.c_str())) {
            while (const dirent* const entry = readdir(folder)) {
                if (entry->d_name[0] != '.') unlink((kAreasDir + "/" + entry->d_name).c_str());
            }
            closedir(folder);
        }
        if (rmdir(kAreasDir.c_str()) != 0) unlink(kAreasDir.c_str());
        rename(kSavedPath.c_str(), kAreasDir.c_str());
    }
    FolderMovedAside(const FolderMovedAside&) = delete;
    FolderMovedAside& operator=(const FolderMovedAside&) = delete;

    bool moved() const { return moved_; }

  private:
    const bool moved_;
};

class PropertyStoreTest : public ::testing::Test {
  protected:
    void SetUp() override { test::reset_device(); }
};

TEST_F(PropertyStoreTest, ASetIsSeenAtTheNextReadOfEveryProcess) {
    // Another process sets; this one reads.
    ASSERT_EQ(run("setprop", {"test.shared", "from setprop"}).status, 0);
    EXPECT_EQ(get("test.shared"), "from setprop");
    ASSERT_EQ(in_child([] { return __system_property_set("test.shared", "from a child"); }), 0);
    EXPECT_EQ(get("test.shared"), "from a child");
    // This process sets; another reads.
    ASSERT_EQ(__system_property_set("test.shared", "from the test"), 0);
    EXPECT_EQ(run("getprop", {"test.shared"}).out, "from the test\n");
    EXPECT_EQ(get("test.unset"), "");
}

TEST_F(PropertyStoreTest, ResetUnsetsEverythingInPlace) {
    ASSERT_EQ(__system_property_set("ro.test.once", "first boot"), 0);
    ASSERT_EQ(__system_property_set("test.other", "x"), 0);
    struct stat before {};
    ASSERT_EQ(stat(kAreaPath.c_str(), &before), 0);
    // A process that mapped the area before the reset reads the fresh one after it.
    int go[2];
    ASSERT_EQ(pipe2(go, O_CLOEXEC), 0);
    const pid_t reader = fork();
    if (reader == 0) {
        char byte;
        if (read(go[0], &byte, 1) != 1) _exit(2);
        _exit(get("ro.test.once") == "second boot" && get("test.other").empty() ? 0 : 1);
    }
    close(go[0]);
    ASSERT_EQ(host::reset_properties(), 0);
    EXPECT_EQ(get("ro.test.once"), "");
    EXPECT_EQ(get("test.other"), "");
    EXPECT_EQ(__system_property_set("ro.test.once", "second boot"), 0);
    ASSERT_EQ(write(go[1], "g", 1), 1);
    close(go[1]);
    EXPECT_EQ(wait_for(reader), 0);
    struct stat after {};
    ASSERT_EQ(stat(kAreaPath.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(run("getprop", {}).out, "[ro.test.once]: [second boot]\n");
}

TEST_F(PropertyStoreTest, ReadOnlyPropertiesAreSetOnce) {
    EXPECT_EQ(__system_property_set("ro.test.value", "a"), 0);
    EXPECT_EQ(__system_property_set("ro.test.value", "b"), -1);
    EXPECT_EQ(__system_property_set("ro.test.value", "a"), -1);
    EXPECT_EQ(get("ro.test.value"), "a");
    // Set even when empty: it reads as unset, but it is there for good.
    EXPECT_EQ(__system_property_set("ro.test.empty", ""), 0);
    EXPECT_EQ(__system_property_set("ro.test.empty", "late"), -1);
    EXPECT_EQ(get("ro.test.empty"), "");
    EXPECT_EQ(run("setprop", {"ro.test.value", "c"}).status, 1);
    EXPECT_EQ(get("ro.test.value"), "a");
    // Only the "ro." prefix is read-only.
    for (const char* name : {"rox.test", "test.ro.value", "ro"}) {
        EXPECT_EQ(__system_property_set(name, "1"), 0) << name;
        EXPECT_EQ(__system_property_set(name, "2"), 0) << name;
        EXPECT_EQ(get(name), "2") << name;
    }
}

TEST_F(PropertyStoreTest, NamesAndValuesWithinThePlatformsBounds) {
    const std::string longest_name(127, 'n');
    const std::string too_long_name(128, 'n');
    const std::string longest_value(PROP_VALUE_MAX - 1, 'v');
    const std::string too_long_value(PROP_VALUE_MAX, 'v');
    const struct {
        std::string name, value;
        int result;
    } cases[] = {
            {"a", "1", 0},
            {"Test:a@b_c-d.E9", "1", 0},
            {longest_name, "1", 0},
            {"test.value", longest_value, 0},
            {"test.value", "", 0},
            {"test.value", "blanks, = and\ttabs", 0},
            {too_long_name, "1", -1},
            {"test.value", too_long_value, -1},
            {"", "1", -1},
            {".test", "1", -1},
            {"test.", "1", -1},
            {"test..value", "1", -1},
            {"test value", "1", -1},
            {"test=value", "1", -1},
            {"test/value", "1", -1},
            {"test\nvalue", "1", -1},
            {"test.caf\xc3\xa9", "1", -1},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(host::reset_properties(), 0);
        EXPECT_EQ(__system_property_set(c.name.c_str(), c.value.c_str()), c.result)
                << "'" << c.name << "' = '" << c.value << "'";
        EXPECT_EQ(get(c.name.c_str()), c.result == 0 ? c.value : "") << "'" << c.name << "'";
    }
    EXPECT_EQ(__system_property_set(nullptr, "1"), -1);
    EXPECT_EQ(__system_property_set("test.null", nullptr), 0);
    EXPECT_EQ(run("getprop", {}).out, "[test.null]: []\n");
}

// Sets new names of the form |prefix|N, N from 0, to |value| until a set fails; returns how
// many were set.
int fill(const std::string& prefix, const char* value = "v") {
    int set = 0;
    while (set < 100000 &&
           __system_property_set((prefix + std::to_string(set)).c_str(), value) == 0) {
        ++set;
    }
    return set;
}

// A device's area of 128 KiB holds 962 of these, whatever their values. test.* names are in the
// default context, vendor.* names in vendor_default_prop.
TEST_F(PropertyStoreTest, AnAreaHoldsAsManyPropertiesAsADevicesArea) {
    const struct {
        const char* prefix;
        const char* value;
    } cases[] = {
            {"test.fill.", "v"},
            {"vendor.fill.", "v"},
            {"test.fill.", "0123456789"},
            {"vendor.fill.", "0123456789"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.prefix) + " = " + c.value);
        ASSERT_EQ(host::reset_properties(), 0);
        EXPECT_EQ(fill(c.prefix, c.value), 962);
    }
}

TEST_F(PropertyStoreTest, AFullAreaFindsEachPropertyAndTakesAsManyAgainOnceEmptied) {
    const auto name = [](int i) { return "test.p" + std::to_string(i); };
    const int set = fill("test.p");
    ASSERT_GT(set, 0);
    // A full area still changes the properties it holds, and finds every one.
    EXPECT_EQ(__system_property_set("test.p0", "changed"), 0);
    EXPECT_EQ(get("test.p0"), "changed");
    int found = 0;
    for (int i = 1; i < set; ++i) found += get(name(i).c_str()) == "v" ? 1 : 0;
    EXPECT_EQ(found, set - 1);
    for (const char* unset : {"test", "test.p", "test.p00", "test.q1", "test.p1."}) {
        EXPECT_EQ(get(unset), "") << unset;
    }
    EXPECT_EQ(get(name(set).c_str()), "");
    // Emptied, it takes as many again, under other names of the same length.
    ASSERT_EQ(host::reset_properties(), 0);
    EXPECT_EQ(get("test.p1"), "");
    int set_again = 0;
    while (set_again < set &&
           __system_property_set(("test.q" + std::to_string(set_again)).c_str(), "w") == 0) {
        ++set_again;
    }
    EXPECT_EQ(set_again, set);
    EXPECT_EQ(get(("test.q" + std::to_string(set - 1)).c_str()), "w");
}

// Each context is an area of its own: one that is full refuses new names of that context only.
TEST_F(PropertyStoreTest, AFullAreaRefusesNewNamesOfItsContextOnly) {
    const struct {
        const char* filled;               // names of the filled context: |filled|N
        std::vector<const char*> others;  // names of other contexts, still set
    } cases[] = {
            {"test.p",
             {"sys.boot_completed", "persist.sys.locale", "gsm.sim.state", "dalvik.vm.heapsize",
              "net.dns1", "ro.boottime.adbd", "vendor.usb.config"}},
            {"sys.p", {"ro.factory.factory_binary", "test.other", "ro.build.id", "init.svc.adbd"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filled);
        ASSERT_EQ(host::reset_properties(), 0);
        const int set = fill(c.filled);
        ASSERT_GE(set, 900);
        const std::string refused = c.filled + std::string("x");
        EXPECT_EQ(__system_property_set(refused.c_str(), "1"), -1);
        EXPECT_EQ(run("setprop", {refused, "1"}).status, 1);
        for (const char* other : c.others) {
            EXPECT_EQ(run("setprop", {other, "1"}).status, 0) << other;
            EXPECT_EQ(get(other), "1") << other;
        }
        EXPECT_EQ(get((c.filled + std::to_string(set - 1)).c_str()), "v");
    }
}

struct NameInContext {
    std::string name;
    std::string context;  // its area's file name, "u:object_r:<context>:s0"
};

// Android 9's own answer for every name that the benchmarks set and the library reads.
std::vector<NameInContext> android9_contexts() {
    std::vector<NameInContext> lines;
    std::ifstream file(VELK_HOST_TEST_DATA "/property-contexts.txt");
    std::string line;
    while (std::getline(file, line)) {
        if (line.empty() || line[0] == '#') continue;
        const size_t blank = line.find(' ');
        lines.push_back(
                {line.substr(0, blank), blank == std::string::npos ? "" : line.substr(blank + 1)});
    }
    return lines;
}

// Sets every name to "1" and then, for each, names the areas that hold it (space-separated),
// found in the area files' bytes: a record keeps its name between NULs, as any layout that
// keeps C strings does.
std::vector<std::string> areas_holding(const std::vector<NameInContext>& names) {
    std::vector<std::string> holders(names.size());
    for (const NameInContext& name : names) {
        EXPECT_EQ(__system_property_set(name.name.c_str(), "1"), 0) << name.name;
    }
    std::vector<std::string> areas;
    if (DIR* const folder = opendir(kAreasDir.c_str())) {
        while (const dirent* const entry = readdir(folder)) {
            if (entry->d_name[0] != '.') areas.emplace_back(entry->d_name);
        }
        closedir(folder);
    }
    std::sort(areas.begin(), areas.end());
    for (const std::string& area : areas) {
        const std::string bytes = test::read_file(kAreasDir + "/" + area);
        std::set<std::string> pieces;
        for (size_t begin = 0; begin < bytes.size();) {
            const size_t end = std::min(bytes.find('\0', begin), bytes.size());
            pieces.insert(bytes.substr(begin, end - begin));
            begin = end + 1;
        }
        for (size_t i = 0; i < names.size(); ++i) {
            if (pieces.count(names[i].name) == 0) continue;
            holders[i] += (holders[i].empty() ? "" : " ") + area;
        }
    }
    return holders;
}

void expect_each_in_its_context(const std::vector<NameInContext>& names) {
    ASSERT_FALSE(names.empty());
    const std::vector<std::string> holders = areas_holding(names);
    for (size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(holders[i], names[i].context) << names[i].name;
        EXPECT_EQ(get(names[i].name.c_str()), "1") << names[i].name;
    }
}

// Each name lands in the area of the context that Android 9 gives it: the longest prefix of an
// entry of its property_contexts, every other name in the default one.
TEST_F(PropertyStoreTest, EachNameIsInTheContextThatAndroid9GivesIt) {
    expect_each_in_its_context(android9_contexts());
}

// Names one byte off an entry that decides a context above: the last byte changed, or missing.
// Each falls to the next shorter entry that begins it, or to the default context.
TEST_F(PropertyStoreTest, ANameOneByteOffAnEntryIsNotInItsContext) {
    const auto in = [](const char* name, const char* context) {
        return NameInContext{name, "u:object_r:" + std::string(context) + ":s0"};
    };
    expect_each_in_its_context({
            in("bluetooth_x", "default_prop"),
            in("dalvik_x", "default_prop"),
            in("debug_x", "default_prop"),
            in("gsm_x", "default_prop"),
            in("init.svc.vendor_x", "default_prop"),
            in("init.svc.vendor", "default_prop"),
            in("net_x", "default_prop"),
            in("net.dnx1", "system_prop"),
            in("net.dn", "system_prop"),
            in("persist.audio_x", "default_prop"),
            in("persist.bluetooth_x", "default_prop"),
            in("persist.logd.logpersistD", "default_prop"),
            in("persist.radio_x", "default_prop"),
            in("persist.sys_x", "default_prop"),
            in("persist.sys.boot.reasoN", "system_prop"),
            in("persist.sys.boot.reaso", "system_prop"),
            in("persist.traced.enablE", "default_prop"),
            in("persist.vendor_x", "default_prop"),
            in("pm_x", "default_prop"),
            in("ril_x", "default_prop"),
            in("ro.boot.serialnO", "default_prop"),
            in("ro.boottime_x", "default_prop"),
            in("ro.build.fingerprinT", "default_prop"),
            in("ro.config_x", "default_prop"),
            in("ro.crypto_x", "default_prop"),
            in("ro.dalvik_x", "default_prop"),
            in("ro.hardware_x", "default_prop"),
            in("ro.logd_x", "default_prop"),
            in("ro.runtime.firstbooT", "default_prop"),
            in("ro.serialnO", "default_prop"),
            in("ro.serialn", "default_prop"),
            in("ro.vendor_x", "default_prop"),
            in("security.perf_hardeN", "default_prop"),
            in("selinux.restorecon_recursivE", "default_prop"),
            in("service_x", "default_prop"),
            in("sys_x.y", "default_prop"),
            in("sys", "default_prop"),
            in("sys.boot.reasoN", "system_prop"),
            in("sys.boot", "system_prop"),
            in("sys.usb.confiG", "system_prop"),
            in("sys.usb.ffs_ready", "system_prop"),
            in("vendor_x", "default_prop"),
            in("wlan_x", "default_prop"),
    });
}

// A fresh process maps an area at its first read of a name in that context, not before: with
// no descriptor free that read finds nothing, and the next one tries again.
TEST_F(PropertyStoreTest, AFirstReadWithNoDescriptorFreeReadsAsUnsetAndTheNextTriesAgain) {
    ASSERT_EQ(__system_property_set("ro.factory.factory_binary", "factory"), 0);
    ASSERT_EQ(__system_property_set("sys.boot_completed", "1"), 0);
    const struct {
        const char* name;
        std::string reads;
    } cases[] = {
            {"ro.factory.factory_binary", "0 []\n7 [factory]\n7 [factory]\n"},
            {"sys.boot_completed", "0 []\n1 [1]\n1 [1]\n"},
            {"test.unset", "0 []\n0 []\n0 []\n"},
    };
    for (const auto& c : cases) {
        const Outcome got = run("read_without_descriptors", {c.name});
        EXPECT_EQ(got.status, 0) << c.name;
        EXPECT_EQ(got.out, c.reads) << c.name;
    }
}

TEST_F(PropertyStoreTest, GetpropPrintsOneValueOrListsAllByName) {
    for (const auto& [name, value] : {std::pair<const char*, const char*>{"sys.b", "2"},
                                      {"ro.c", "three words"},
                                      {"a.z", "old"},
                                      {"a.z", "1"},
                                      {"a.y", ""}}) {
        ASSERT_EQ(run("setprop", {name, value}).status, 0) << name;
    }
    const struct {
        std::vector<std::string> args;
        Outcome expected;
    } cases[] = {
            {{}, {0, "[a.y]: []\n[a.z]: [1]\n[ro.c]: [three words]\n[sys.b]: [2]\n"}},
            {{"ro.c"}, {0, "three words\n"}},
            {{"unset"}, {0, "\n"}},
            {{"unset", "fallback"}, {0, "fallback\n"}},
            {{"a.y", "fallback"}, {0, "fallback\n"}},
            {{"sys.b", "fallback"}, {0, "2\n"}},
            {{"a", "b", "c"}, {2, ""}},
    };
    for (const auto& c : cases) {
        const Outcome got = run("getprop", c.args);
        EXPECT_EQ(got.status, c.expected.status) << c.args.size() << " arguments";
        EXPECT_EQ(got.out, c.expected.out) << c.args.size() << " arguments";
    }
    EXPECT_EQ(run("setprop", {"bad name", "1"}).status, 1);
    EXPECT_EQ(run("setprop", {"only.a.name"}).status, 2);
}

// Alternates a property between two values of different lengths while this thread reads it:
// every read is exactly one of them. |start| begins the setting and returns a "still setting"
// test; it stops by itself.
void expect_whole_values(const std::function<std::function<bool()>()>& start) {
    ASSERT_EQ(__system_property_set("test.torn", "short"), 0);
    const std::string long_value(PROP_VALUE_MAX - 1, 'L');
    const std::function<bool()> setting = start();
    long shorts = 0, longs = 0;
    std::string torn;
    while (setting()) {
        const std::string value = get("test.torn");
        if (value == "short") {
            ++shorts;
        } else if (value == long_value) {
            ++longs;
        } else if (torn.empty()) {
            torn = value;
        }
    }
    EXPECT_EQ(torn, "");
    // Both were seen, so reads did overlap the sets.
    EXPECT_GT(shorts, 0);
    EXPECT_GT(longs, 0);
}

constexpr int kSets = 4000;

bool alternate_values() {
    const std::string long_value(PROP_VALUE_MAX - 1, 'L');
    for (int i = 0; i < kSets; ++i) {
        if (__system_property_set("test.torn", i % 2 == 0 ? long_value.c_str() : "short") != 0) {
            return false;
        }
    }
    return true;
}

TEST_F(PropertyStoreTest, NoReadSeesAValueHalfSetByAnotherProcess) {
    pid_t setter = -1;
    int status = -1;
    expect_whole_values([&] {
        setter = fork();
        if (setter == 0) _exit(alternate_values() ? 0 : 1);
        return std::function<bool()>(
                [&] { return setter > 0 && waitpid(setter, &status, WNOHANG) == 0; });
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    EXPECT_EQ(get("test.torn"), "short");
}

TEST_F(PropertyStoreTest, NoReadSeesAValueHalfSetByAnotherThread) {
    std::atomic<bool> done{false};
    bool all_set = false;
    std::thread setter;
    expect_whole_values([&] {
        setter = std::thread([&] {
            all_set = alternate_values();
            done.store(true, std::memory_order_release);
        });
        return std::function<bool()>([&] { return !done.load(std::memory_order_acquire); });
    });
    setter.join();
    EXPECT_TRUE(all_set);
}

TEST_F(PropertyStoreTest, ASetterKilledAtAnyMomentLeavesAWholeValue) {
    const std::string long_value(PROP_VALUE_MAX - 1, 'L');
    ASSERT_EQ(__system_property_set("test.torn", "short"), 0);
    for (int round = 0; round < 500; ++round) {
        const pid_t setter = fork();
        if (setter == 0) {
            for (;;) alternate_values();
        }
        ASSERT_GT(setter, 0);
        usleep(static_cast<useconds_t>(round * 7919 % 1000));  // spread over a set's phases
        kill(setter, SIGKILL);
        ASSERT_EQ(wait_for(setter), 128 + SIGKILL);
        // The next set, of another name, leaves what the dead setter was replacing whole.
        ASSERT_EQ(__system_property_set("test.next", round % 2 == 0 ? "next" : ""), 0);
        // Read in a fresh process that gives up after a while: a reader that waits for the
        // dead setter would wait for ever.
        const int status = in_child([&] {
            alarm(10);
            const std::string value = get("test.torn");
            return value == "short" || value == long_value ? 0 : 1;
        });
        ASSERT_EQ(status, 0) << "round " << round << (status == 128 + SIGALRM ? ": hung" : "");
    }
    // The dead setters left the area usable: their lock went with them.
    ASSERT_EQ(__system_property_set("test.torn", "after"), 0);
    EXPECT_EQ(get("test.torn"), "after");
}

TEST_F(PropertyStoreTest, ASteadyStateReadMakesNoSystemCall) {
    ASSERT_EQ(__system_property_set("test.name", "value"), 0);
    ASSERT_EQ(__system_property_set("ro.test.other", "x"), 0);
    int verdict[2];
    ASSERT_EQ(pipe2(verdict, O_CLOEXEC), 0);
    const pid_t reader = fork();
    if (reader == 0) {
        // In strict seccomp mode any system call but read, write, exit and sigreturn is killed
        // at once, so the verdict is written only if the reads made none.
        // The first read of the context maps its area; those after it are the steady state.
        char value[PROP_VALUE_MAX];
        __system_property_get("test.name", value);
        const bool strict = prctl(PR_SET_SECCOMP, SECCOMP_MODE_STRICT) == 0;
        int wrong = 0;
        for (int i = 0; strict && i < 1000; ++i) {
            if (__system_property_get("test.name", value) != 5 || strcmp(value, "value") != 0) {
                ++wrong;
            }
            if (__system_property_get("test.unset", value) != 0 || value[0] != '\0') ++wrong;
        }
        const char outcome = !strict ? 'n' : wrong == 0 ? 'y' : 'w';
        if (write(verdict[1], &outcome, 1) != 1) _exit(1);
        syscall(SYS_exit, 0);  // exit_group is refused
        _exit(0);
    }
    close(verdict[1]);
    ASSERT_GT(reader, 0);
    // A refused call ends only the thread that made it: a sanitizer's helper thread in the
    // child may keep it, and the pipe, alive. A generous bound, then, and the child is killed.
    pollfd ready{verdict[0], POLLIN, 0};
    char outcome = 0;
    const ssize_t got = poll(&ready, 1, 20000) == 1 ? read(verdict[0], &outcome, 1) : -1;
    close(verdict[0]);
    kill(reader, SIGKILL);
    wait_for(reader);
    // An emulator such as qemu-user refuses it: it makes system calls of its own for the program.
    if (got == 1 && outcome == 'n') GTEST_SKIP() << "no strict seccomp mode here";
    EXPECT_EQ(got, 1) << "killed before its verdict: a read made a system call";
    EXPECT_EQ(outcome, 'y') << "a read returned a wrong value";
}

TEST_F(PropertyStoreTest, NothingFollowsAPlantedSymlink) {
    ASSERT_EQ(__system_property_set("test.kept", "kept"), 0);
    ASSERT_EQ(get("test.kept"), "kept");  // this process has the area mapped from now on
    const std::string victim = kRoot + "/victim";
    const std::string elsewhere = kRoot + "/elsewhere";
    const struct {
        const char* what;
        std::string link, target;
        bool area_found;  // by a process started meanwhile
    } cases[] = {
            {"a dangling link at the area", kAreaPath, kRoot + "/planted", false},
            {"a link to a file at the area", kAreaPath, victim, false},
            {"a link in place of dev/", kDeviceDir, elsewhere, false},
            {"a link in place of the areas' folder", kAreasDir, elsewhere, false},
            {"a dangling link at the setters' lock", kLockPath, kRoot + "/planted", true},
            {"a link to a file at the setters' lock", kLockPath, victim, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        unlink(victim.c_str());
        test::write_file(victim, "keep");
        mkdir(elsewhere.c_str(), 0755);
        // Moved, not removed: this process's mapping stays the area's.
        const std::string saved = kRoot + "/saved";
        ASSERT_EQ(rename(c.link.c_str(), saved.c_str()), 0) << strerror(errno);
        ASSERT_EQ(symlink(c.target.c_str(), c.link.c_str()), 0) << strerror(errno);

        EXPECT_EQ(__system_property_set("test.link", "x"), -1);
        EXPECT_EQ(host::reset_properties(), -1);
        EXPECT_EQ(run("setprop", {"test.link", "x"}).status, 1);
        EXPECT_EQ(run("getprop", {"test.kept"}).out, c.area_found ? "kept\n" : "\n");
        EXPECT_EQ(get("test.kept"), "kept");
        EXPECT_EQ(test::read_file(victim), "keep");
        EXPECT_FALSE(test::file_exists(kRoot + "/planted"));
        EXPECT_FALSE(test::file_exists(elsewhere + "/__properties__"));
        EXPECT_FALSE(test::file_exists(elsewhere + "/u:object_r:default_prop:s0"));

        ASSERT_EQ(unlink(c.link.c_str()), 0);
        ASSERT_EQ(rename(saved.c_str(), c.link.c_str()), 0) << strerror(errno);
    }
    unlink(victim.c_str());
    rmdir(elsewhere.c_str());
    EXPECT_EQ(run("getprop", {"test.kept"}).out, "kept\n");
}

// As on a device, where only init sets properties: the area is the owner's to write, and
// nothing that another user can do to its files stops, changes or crashes anyone.
TEST_F(PropertyStoreTest, OnlyTheOwnerSetsAndNoOtherUserCanHoldUpASet) {
    // A new area and lock, made by this build: this process keeps reading the old area, so
    // every read below is made by a new process.
    const AreaMovedAside old_area;
    ASSERT_TRUE(old_area.moved()) << strerror(errno);
    ASSERT_EQ(unlink(kLockPath.c_str()), 0) << strerror(errno);
    ASSERT_EQ(run("setprop", {"test.kept", "kept"}).status, 0);
    struct stat area {};
    ASSERT_EQ(stat(kAreaPath.c_str(), &area), 0);
    EXPECT_EQ(area.st_mode & 0022, 0U) << "the area is writable by others";
    struct stat lock {};
    ASSERT_EQ(stat(kLockPath.c_str(), &lock), 0);
    EXPECT_EQ(lock.st_mode & 0077, 0U) << "the setters' lock is open to others";
    if (geteuid() != 0) GTEST_SKIP() << "a second real user ID needs root";

    const std::string before = test::read_file(kAreaPath);
    const std::string refused = test::in_child_as(1203, [] {
        const auto error = [](int result) {
            return result >= 0 ? std::string("done") : std::string(strerror(errno));
        };
        return "set " + std::to_string(__system_property_set("test.kept", "x")) + ", new " +
               std::to_string(__system_property_set("test.new", "x")) + ", reset " +
               std::to_string(host::reset_properties()) +
               ", truncate: " + error(truncate(kAreaPath.c_str(), 0)) +
               ", append: " + error(open(kAreaPath.c_str(), O_WRONLY | O_APPEND)) +
               ", lock: " + error(open(kLockPath.c_str(), O_RDONLY));
    });
    EXPECT_EQ(refused,
              "set -1, new -1, reset -1, truncate: Permission denied, append: Permission "
              "denied, lock: Permission denied");
    EXPECT_EQ(run_as("setprop", {"test.kept", "x"}, 1203).status, 1);
    EXPECT_EQ(run_as("getprop", {}, 1203).out, "[test.kept]: [kept]\n") << "others read";
    EXPECT_TRUE(test::read_file(kAreaPath) == before) << "another user changed the area";

    // The area itself another user can lock: no set waits for that.
    const test::LockHolder holder(1203, kAreaPath);
    EXPECT_TRUE(holder.held()) << "the holder could not lock the area";
    const int status = in_child([] {
        alarm(10);
        return __system_property_set("test.kept", "set while locked") == 0 ? 0 : 1;
    });
    EXPECT_EQ(status, 0) << (status == 128 + SIGALRM ? "the set waited" : "the set failed");
    EXPECT_EQ(run("getprop", {"test.kept"}).out, "set while locked\n");
}

// What its owner does to the area by other means than a set, short of cutting it (which kills
// the processes that mapped it, as on a device): the area is never formatted again, so every
// process that mapped it keeps reading it; a set refuses it, and a process started later reads
// every property as unset.
TEST_F(PropertyStoreTest, AnAreaGrownByItsOwnerIsNeverFormattedAgain) {
    ASSERT_EQ(__system_property_set("test.kept", "kept"), 0);
    ASSERT_EQ(get("test.kept"), "kept");  // this process has the area mapped from now on
    int go[2];
    ASSERT_EQ(pipe2(go, O_CLOEXEC), 0);
    const pid_t reader = fork();  // mapped the area before it grew
    if (reader == 0) {
        char byte;
        if (read(go[0], &byte, 1) != 1) _exit(2);
        _exit(get("test.kept") == "kept" ? 0 : 1);
    }
    close(go[0]);
    const std::string area = test::read_file(kAreaPath);
    { std::ofstream(kAreaPath, std::ios::binary | std::ios::app) << 'x'; }
    EXPECT_EQ(__system_property_set("test.kept", "changed"), -1);
    EXPECT_EQ(__system_property_set("test.new", "1"), -1);
    EXPECT_EQ(run("setprop", {"test.new", "1"}).status, 1);
    EXPECT_EQ(get("test.kept"), "kept");
    EXPECT_EQ(run("getprop", {"test.kept"}).out, "\n");
    EXPECT_EQ(run("getprop", {}).out, "");
    EXPECT_EQ(write(go[1], "g", 1), 1);
    close(go[1]);
    EXPECT_EQ(wait_for(reader), 0);
    EXPECT_TRUE(test::read_file(kAreaPath) == area + "x") << "the area was changed";
    // Cut back to its size, past every byte that a process mapped, it is an area again.
    ASSERT_EQ(truncate(kAreaPath.c_str(), static_cast<off_t>(area.size())), 0);
    EXPECT_EQ(run("setprop", {"test.new", "1"}).status, 0);
    EXPECT_EQ(get("test.new"), "1");
}

// A file in the area's place that is not an area of this build is left as it is by sets and
// never read as properties; the tests' reset puts a new area in its place, as a boot does.
TEST_F(PropertyStoreTest, OnlyAnAreaOfThisBuildIsUsedAndAResetReplacesAnyOther) {
    ASSERT_EQ(__system_property_set("test.kept", "kept"), 0);
    ASSERT_EQ(get("test.kept"), "kept");  // this process has the area mapped from now on
    const std::string area = test::read_file(kAreaPath);
    std::string earlier = area;
    earlier[4] = 2;  // the version of an earlier layout, its magic kept
    const struct {
        const char* what;
        std::string content;
    } cases[] = {
            {"an empty file", ""},
            {"the first half of an area", area.substr(0, area.size() / 2)},
            {"an area of an earlier layout", earlier},
            {"zeros of an area's size", std::string(area.size(), '\0')},
            {"a file of something else", "not a property area\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const AreaMovedAside area_in_use;
        ASSERT_TRUE(area_in_use.moved()) << strerror(errno);
        test::write_file(kAreaPath, c.content);
        EXPECT_EQ(__system_property_set("test.fresh", "1"), -1);
        EXPECT_EQ(run("setprop", {"test.fresh", "1"}).status, 1);
        EXPECT_EQ(run("getprop", {}).out, "");
        EXPECT_TRUE(test::read_file(kAreaPath) == c.content) << "the file was changed";
        EXPECT_EQ(host::reset_properties(), 0);
        EXPECT_EQ(run("setprop", {"test.fresh", "1"}).status, 0);
        EXPECT_EQ(run("getprop", {}).out, "[test.fresh]: [1]\n");
        EXPECT_EQ(get("test.kept"), "kept");
    }
}

// An earlier build kept one area, a file, where the areas' folder now is: sets refuse it and
// nothing reads it as properties; the reset makes the folder in its place.
TEST_F(PropertyStoreTest, AResetReplacesAFileInTheFoldersPlace) {
    ASSERT_EQ(__system_property_set("test.kept", "kept"), 0);
    ASSERT_EQ(get("test.kept"), "kept");  // this process has the area mapped from now on
    const FolderMovedAside areas_in_use;
    ASSERT_TRUE(areas_in_use.moved()) << strerror(errno);
    const std::string earlier(4096, 'x');
    test::write_file(kAreasDir, earlier);
    EXPECT_EQ(__system_property_set("test.fresh", "1"), -1);
    EXPECT_EQ(run("setprop", {"sys.fresh", "1"}).status, 1);
    EXPECT_EQ(run("getprop", {}).out, "");
    EXPECT_TRUE(test::read_file(kAreasDir) == earlier) << "the file was changed";
    EXPECT_EQ(get("test.kept"), "kept");
    EXPECT_EQ(host::reset_properties(), 0);
    struct stat folder {};
    ASSERT_EQ(lstat(kAreasDir.c_str(), &folder), 0);
    EXPECT_TRUE(S_ISDIR(folder.st_mode));
    EXPECT_EQ(folder.st_mode & 07777, 0755U);
    EXPECT_EQ(run("setprop", {"sys.fresh", "1"}).status, 0);
    EXPECT_EQ(run("getprop", {}).out, "[sys.fresh]: [1]\n");
}

// A new area is formatted under a name of its own and renamed into place. Whatever a creator
// that died left under that name, or a link planted there, is removed, never written through.
TEST_F(PropertyStoreTest, ANewAreaIsMadeUnderANameOfItsOwn) {
    const std::string new_area = kAreaPath + ".new";
    const std::string victim = kRoot + "/victim";
    const std::string planted = kRoot + "/planted";
    const struct {
        const char* what;
        bool link;
        std::string content;  // of the file, or the link's target
    } cases[] = {
            {"half an area, left by a creator that died", false, std::string(4096, '\0')},
            {"a link to a file", true, victim},
            {"a dangling link", true, planted},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::write_file(victim, "keep");
        const AreaMovedAside area_in_use;
        ASSERT_TRUE(area_in_use.moved()) << strerror(errno);
        if (c.link) {
            ASSERT_EQ(symlink(c.content.c_str(), new_area.c_str()), 0) << strerror(errno);
        } else {
            test::write_file(new_area, c.content);
        }
        EXPECT_EQ(run("setprop", {"test.fresh", "1"}).status, 0);
        EXPECT_EQ(run("getprop", {}).out, "[test.fresh]: [1]\n");
        EXPECT_FALSE(test::file_exists(new_area));
        EXPECT_EQ(test::read_file(victim), "keep");
        EXPECT_FALSE(test::file_exists(planted));
        unlink(new_area.c_str());
    }
    unlink(victim.c_str());
}

// Readers walk the index while a setter adds to it: none ever misses a property that was set
// before its read began.
TEST_F(PropertyStoreTest, AReadNeverMissesAPropertyWhileOthersAreAdded) {
    constexpr int kEarly = 300, kLate = 600;
    const auto early = [](int i) { return "test.early." + std::to_string(i); };
    for (int i = 0; i < kEarly; ++i) {
        ASSERT_EQ(__system_property_set(early(i).c_str(), std::to_string(i).c_str()), 0);
    }
    const pid_t setter = fork();
    if (setter == 0) {
        for (int i = 0; i < kLate; ++i) {
            if (__system_property_set(("test.late." + std::to_string(i)).c_str(), "l") != 0) {
                _exit(1);
            }
        }
        _exit(0);
    }
    ASSERT_GT(setter, 0);
    int status = -1;
    long missed = 0, overlapping = 0;
    while (waitpid(setter, &status, WNOHANG) == 0) {
        const bool begun = !get("test.late.0").empty();
        for (int i = 0; i < kEarly; ++i) {
            if (get(early(i).c_str()) != std::to_string(i)) ++missed;
        }
        if (begun && get(("test.late." + std::to_string(kLate - 1)).c_str()).empty()) {
            ++overlapping;
        }
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    EXPECT_EQ(missed, 0);
    EXPECT_GT(overlapping, 0) << "no read overlapped the sets";
    EXPECT_EQ(get(("test.late." + std::to_string(kLate - 1)).c_str()), "l");
}

}  // namespace
