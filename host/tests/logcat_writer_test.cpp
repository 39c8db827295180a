// The host's log daemon: each record becomes lines of the device's logcat file in logcat's
// brief format, and a copy on standard error when VELK_LOG_STDERR asks for one.
#include <android/log.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "fixture/device.h"
#include "helpers/files.h"

namespace {

// "( 4242): ", the part of a line after its tag.
std::string pid_field() {
    char field[16];
    snprintf(field, sizeof(field), "(%5d): ", static_cast<int>(getpid()));
    return field;
}

class LogcatWriterTest : public ::testing::Test {
  protected:
    void SetUp() override { test::reset_device(); }
};

TEST_F(LogcatWriterTest, RecordsReachTheDeviceLogInBriefFormat) {
    __android_log_write(ANDROID_LOG_ERROR, "VELK-LIB", "first");
    __android_log_write(ANDROID_LOG_WARN, "VELK-LIB", "two\nlines");
    __android_log_write(ANDROID_LOG_INFO, "a-long-client-tag", "long tag");
    __android_log_write(ANDROID_LOG_ERROR, "T", "short tag");
    const std::string p = pid_field();
    EXPECT_EQ(test::read_file(test::device_path("logcat")),
              "E/VELK-LIB" + p + "first\n" + "W/VELK-LIB" + p + "two\n" + "W/VELK-LIB" + p +
                      "lines\n" + "I/a-long-client-tag" + p + "long tag\n" + "E/T       " + p +
                      "short tag\n");
}

TEST_F(LogcatWriterTest, RecordsLongerThanItsStackBufferAreWrittenWhole) {
    // Three lines of 1000 bytes, each with its prefix: more than the writer holds on the stack.
    const std::string line(1000, 'y');
    __android_log_write(ANDROID_LOG_WARN, "T", (line + "\n" + line + "\n" + line).c_str());
    const std::string prefix = "W/T       " + pid_field();
    EXPECT_EQ(test::read_file(test::device_path("logcat")),
              prefix + line + "\n" + prefix + line + "\n" + prefix + line + "\n");
}

TEST_F(LogcatWriterTest, RecordsAreCopiedToStandardErrorOnRequest) {
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    const int saved_stderr = dup(STDERR_FILENO);
    ASSERT_GE(saved_stderr, 0);
    ASSERT_GE(dup2(pipe_fds[1], STDERR_FILENO), 0);
    close(pipe_fds[1]);
    setenv("VELK_LOG_STDERR", "0", 1);
    __android_log_write(ANDROID_LOG_ERROR, "VELK-LIB", "not copied");
    setenv("VELK_LOG_STDERR", "1", 1);
    __android_log_write(ANDROID_LOG_ERROR, "VELK-LIB", "copied");
    unsetenv("VELK_LOG_STDERR");
    dup2(saved_stderr, STDERR_FILENO);
    close(saved_stderr);
    char copy[256] = {};
    const ssize_t size = read(pipe_fds[0], copy, sizeof(copy) - 1);
    close(pipe_fds[0]);
    EXPECT_EQ(std::string(copy, size > 0 ? static_cast<size_t>(size) : 0),
              "E/VELK-LIB" + pid_field() + "copied\n");
    EXPECT_EQ(test::read_file(test::device_path("logcat")),
              "E/VELK-LIB" + pid_field() + "not copied\nE/VELK-LIB" + pid_field() + "copied\n");
}

}  // namespace
