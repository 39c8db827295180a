// The host's system properties: one shared area, read without a system call, set by any
// process, never seen half set, never reached through a planted symlink.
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

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "host/properties.h"
#include "testing/device.h"
#include "testing/files.h"
#include "testing/program.h"

namespace {

const std::string kRoot = VELK_DEVICE_ROOT;
const std::string kDeviceDir = kRoot + "/dev";
const std::string kAreaPath = kDeviceDir + "/__properties__";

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

// Runs the tool |program| with |args| as a real process and collects its standard output.
Outcome run(const char* program, const std::vector<std::string>& args) {
    const test::Ran ran = test::run_program(program, args);
    return {ran.exit_status, ran.out};
}

// Runs |scenario| in a forked child; returns its exit status (128 + signal when killed).
int in_child(const std::function<int()>& scenario) {
    const pid_t pid = fork();
    if (pid == 0) _exit(scenario());
    return pid < 0 ? -1 : wait_for(pid);
}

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

TEST_F(PropertyStoreTest, TheAreaHoldsABoundedNumberOfProperties) {
    int set = 0;
    while (set < 100000 &&
           __system_property_set(("test.p" + std::to_string(set)).c_str(), "v") == 0) {
        ++set;
    }
    EXPECT_GE(set, 500);
    EXPECT_LT(set, 100000);
    // A full area still changes the properties it holds, and reads every one.
    EXPECT_EQ(__system_property_set("test.p0", "changed"), 0);
    EXPECT_EQ(get("test.p0"), "changed");
    EXPECT_EQ(get(("test.p" + std::to_string(set - 1)).c_str()), "v");
    EXPECT_EQ(get(("test.p" + std::to_string(set)).c_str()), "");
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
        char value[PROP_VALUE_MAX];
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
    const std::string victim = kRoot + "/victim";
    const std::string elsewhere = kRoot + "/elsewhere";
    const struct {
        const char* what;
        std::string link, target;
        bool target_is_dir;
    } cases[] = {
            {"a dangling link at the area", kAreaPath, kRoot + "/planted", false},
            {"a link to a file at the area", kAreaPath, victim, false},
            {"a link in place of dev/", kDeviceDir, elsewhere, true},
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
        EXPECT_EQ(run("getprop", {"test.kept"}).out, "\n");  // a new process has no area
        EXPECT_EQ(get("test.kept"), "kept");
        EXPECT_EQ(test::read_file(victim), "keep");
        EXPECT_FALSE(test::file_exists(kRoot + "/planted"));
        EXPECT_FALSE(test::file_exists(elsewhere + "/__properties__"));

        ASSERT_EQ(unlink(c.link.c_str()), 0);
        ASSERT_EQ(rename(saved.c_str(), c.link.c_str()), 0) << strerror(errno);
    }
    unlink(victim.c_str());
    rmdir(elsewhere.c_str());
    EXPECT_EQ(run("getprop", {"test.kept"}).out, "kept\n");
}

TEST_F(PropertyStoreTest, OnlyAnAreaOfThisHostIsFormattedAfresh) {
    ASSERT_EQ(__system_property_set("test.kept", "kept"), 0);
    // The first words of an area an older build left: its magic, version 1, and so on.
    const uint32_t older_header[] = {0x504f5250, 1, 228, 574, 3};
    std::string older(reinterpret_cast<const char*>(older_header), sizeof(older_header));
    older.resize(128 * 1024, '\0');
    const struct {
        const char* what;
        std::string content;
        bool formatted;
    } cases[] = {
            {"an empty file", "", true},
            {"an area of an older layout", older, true},
            {"a file of something else", "not a property area\n", false},
            {"zeros of another size", std::string(4096, '\0'), false},
    };
    const std::string saved = kRoot + "/saved";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Moved, not removed: this process's mapping stays the area's.
        ASSERT_EQ(rename(kAreaPath.c_str(), saved.c_str()), 0) << strerror(errno);
        test::write_file(kAreaPath, c.content, 0666);
        EXPECT_EQ(run("setprop", {"test.fresh", "1"}).status, c.formatted ? 0 : 1);
        EXPECT_EQ(run("getprop", {}).out, c.formatted ? "[test.fresh]: [1]\n" : "");
        if (!c.formatted) {
            EXPECT_EQ(test::read_file(kAreaPath), c.content);
        }
        EXPECT_EQ(get("test.kept"), "kept");
        ASSERT_EQ(rename(saved.c_str(), kAreaPath.c_str()), 0) << strerror(errno);
    }
}

}  // namespace
