// The fixture of the emulated device, which the tests run as root: it empties only a root of
// its own making, follows no planted link, and leaves no folder open to other users.
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fixture/device.h"
#include "fixture/program.h"
#include "helpers/child.h"
#include "helpers/files.h"

namespace {

class DeviceTest : public ::testing::Test {
  protected:
    void SetUp() override { test::reset_device(); }
};

mode_t mode_of(const std::string& path) {
    struct stat status {};
    return lstat(path.c_str(), &status) == 0 ? status.st_mode : 0;
}

TEST_F(DeviceTest, ARootWithoutTheMarkerIsRefusedUntouched) {
    const std::string marker = test::device_path(test::kDeviceMarker);
    ASSERT_EQ(unlink(marker.c_str()), 0);
    test::write_file(test::device_path("precious"), "keep");
    const test::Ran refused = test::run_program("velk-device-reset", {});
    EXPECT_EQ(refused.exit_status, 1);
    std::string root = test::device_path("");
    root.pop_back();
    EXPECT_EQ(refused.err, "velk device: refusing to empty " + root + ": it holds files but no " +
                                   test::kDeviceMarker +
                                   ", so it is no emulated device that this fixture made "
                                   "(remove it by hand if it is one)\n");
    EXPECT_EQ(test::read_file(test::device_path("precious")), "keep");
    EXPECT_TRUE(test::file_exists(test::device_path("logcat")));

    // Marked again, it is emptied.
    test::write_file(marker, "");
    const test::Ran emptied = test::run_program("velk-device-reset", {});
    EXPECT_EQ(emptied.exit_status, 0) << emptied.err;
    EXPECT_FALSE(test::file_exists(test::device_path("precious")));
}

TEST_F(DeviceTest, PlantedLinksAreRemovedNotFollowed) {
    char outside[] = "/tmp/velk-outside.XXXXXX";
    ASSERT_NE(mkdtemp(outside), nullptr);
    const std::string kept = std::string(outside) + "/kept";
    test::write_file(kept, "outside the device", 0600);
    // A link to a folder, where the reset would descend, and one at a file that it makes anew.
    ASSERT_EQ(symlink(outside, test::device_path("data/outside").c_str()), 0);
    ASSERT_EQ(unlink(test::device_path("logcat").c_str()), 0);
    ASSERT_EQ(symlink(kept.c_str(), test::device_path("logcat").c_str()), 0);

    test::reset_device();
    EXPECT_EQ(test::read_file(kept), "outside the device");
    EXPECT_EQ(mode_of(kept) & 07777, 0600U);
    EXPECT_FALSE(test::file_exists(test::device_path("data/outside")));
    EXPECT_TRUE(S_ISREG(mode_of(test::device_path("logcat"))));
    unlink(kept.c_str());
    rmdir(outside);
}

TEST_F(DeviceTest, PreparingEmptiesNothing) {
    test::create_spool();
    test::write_file(test::spool_path(),
                     "ABCD\x1f\x1f"
                     "1\n",
                     0666);
    test::write_file(test::device_path("logcat"), "E/VELK-LIB(    1): kept\n", 0666);
    test::prepare_device();
    EXPECT_EQ(test::read_file(test::spool_path()),
              "ABCD\x1f\x1f"
              "1\n");
    EXPECT_EQ(test::read_file(test::device_path("logcat")), "E/VELK-LIB(    1): kept\n");
}

int remove_one(const char* path, const struct stat* /*status*/, int /*type*/, FTW* /*at*/) {
    return remove(path);
}

// The device root, made anew as another user could have made it first: each folder of
// |relative| below it ("" for the root itself) mode 0700, the last one owned by |owner|. A root
// with folders below it is marked, as the fixture marks its own.
void make_root_owned_below(const std::string& relative, uid_t owner) {
    std::string root = test::device_path("");
    root.pop_back();
    ASSERT_EQ(nftw(root.c_str(), remove_one, 16, FTW_DEPTH | FTW_PHYS), 0);
    std::string path = root;
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
    if (!relative.empty()) test::write_file(test::device_path(test::kDeviceMarker), "");
    for (size_t at = 0; at < relative.size();) {
        const size_t slash = relative.find('/', at);
        path += "/" + relative.substr(at, slash - at);
        ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
        at = slash == std::string::npos ? relative.size() : slash + 1;
    }
    ASSERT_EQ(chown(path.c_str(), owner, owner), 0);
}

// The names in the folder |path| but "." and "..", each followed by a space.
std::string names_in(const std::string& path) {
    DIR* const folder = opendir(path.c_str());
    if (folder == nullptr) return "<cannot list>";
    std::string names;
    while (const dirent* const entry = readdir(folder)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names += name + " ";
    }
    closedir(folder);
    return names;
}

// What prepare_device wrote on standard error, and how its process ended.
std::string prepare_in_child() {
    char log[] = "/tmp/velk-prepare.XXXXXX";
    const int fd = mkstemp(log);
    if (fd < 0) return "mkstemp failed";
    const std::string ended = test::in_child([fd] {
        dup2(fd, STDERR_FILENO);
        test::prepare_device();
        return std::string("prepared");
    });
    close(fd);
    const std::string said = test::read_file(log);
    unlink(log);
    return said + ended;
}

TEST_F(DeviceTest, AFolderOfAnotherUserIsRefusedUntouched) {
    if (geteuid() != 0) GTEST_SKIP() << "only root can give a folder to another user";
    constexpr uid_t kOther = 1204;
    for (const std::string relative : {"", "dev", "data/local"}) {
        SCOPED_TRACE("owned by UID 1204: the root/" + relative);
        make_root_owned_below(relative, kOther);
        std::string taken = test::device_path(relative);
        if (relative.empty()) taken.pop_back();
        // The reset refuses the root itself; preparing, which empties nothing, each folder.
        const std::string refusal = "velk device: refusing " + taken +
                                    ": its owner is UID 1204, not UID 0 that runs this "
                                    "(remove it, or make VELK_DEVICE_ROOT a folder of your "
                                    "own)\n";
        if (relative.empty()) {
            const test::Ran refused = test::run_program("velk-device-reset", {});
            EXPECT_EQ(refused.exit_status, 1);
            EXPECT_EQ(refused.err, refusal);
        }
        EXPECT_EQ(prepare_in_child(), refusal + "<child exited 1>");
        // Nothing written in it, and its mode as its owner left it.
        struct stat status {};
        ASSERT_EQ(lstat(taken.c_str(), &status), 0);
        EXPECT_EQ(status.st_uid, kOther);
        EXPECT_EQ(status.st_mode & 07777, 0700U);
        EXPECT_EQ(names_in(taken), "");
    }
    // The fixture's own root again, for the tests after this one.
    make_root_owned_below("", 0);
    test::reset_device();
}

TEST(ProgramTest, AProgramThatCannotStartSaysWhy) {
    const std::string missing = test::program_path("velk-no-such-program");
    const struct {
        int uid;
        std::string as;
    } cases[] = {{-1, std::to_string(getuid())}, {1204, "1204"}};
    for (const auto& c : cases) {
        SCOPED_TRACE("UID " + c.as);
        const test::Ran ran = test::run_program("velk-no-such-program", {"x"}, c.uid);
        EXPECT_EQ(ran.exit_status, 127);
        EXPECT_EQ(ran.out, "");
        EXPECT_EQ(ran.err, "velk test: cannot start " + missing + " as UID " + c.as +
                                   ": exec: " + strerror(ENOENT) + "\n");
    }
}

// Folders under the device root whose mode is not 0755, as "path mode" lines.
std::string g_odd_folders;

int note_odd_folder(const char* path, const struct stat* status, int type, FTW* /*at*/) {
    if (type == FTW_D && (status->st_mode & 07777) != 0755) {
        char mode[8];
        snprintf(mode, sizeof(mode), "%04o", static_cast<unsigned>(status->st_mode & 07777));
        g_odd_folders += std::string(path) + " " + mode + "\n";
    }
    return 0;
}

TEST_F(DeviceTest, FoldersAreOpenOnlyToTheirOwnerWhateverTheUmask) {
    for (const mode_t mask : {0000, 0077}) {
        SCOPED_TRACE("umask " + std::to_string(mask));
        const mode_t previous = umask(mask);
        test::reset_booted_device();
        umask(previous);
        g_odd_folders.clear();
        ASSERT_EQ(nftw(test::device_path("").c_str(), note_odd_folder, 16, FTW_PHYS), 0);
        EXPECT_EQ(g_odd_folders, "");
        // Every user ID of the device logs and, in the tests, spools.
        EXPECT_EQ(mode_of(test::device_path("logcat")) & 07777, 0666U);
        EXPECT_EQ(mode_of(test::spool_path()) & 07777, 0666U);
    }
}

}  // namespace
