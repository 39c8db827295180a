// The fixture of the emulated device, which the tests run as root: it empties only a root of
// its own making, follows no planted link, and leaves no folder open to other users.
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
#include "testing/files.h"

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
