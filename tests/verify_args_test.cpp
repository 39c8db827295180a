// velk_verify_args: every outcome of a front end's command line.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "helpers/log_capture.h"
#include "velk.h"

namespace {

// The tests compare the whole captured text with these lines, from the level letter and tag to the
// final newline, so a change of wording in a message has to be repeated here.
constexpr const char* kCountLine =
        "E/VELK-LIB: Error. 1 to 3 arguments expected: feature code; detail; value.\n";
constexpr const char* kFeatureLine = "E/VELK-LIB: Error. Feature Code must have 4 bytes.\n";
constexpr const char* kNumberLine = "E/VELK-LIB: Error. Field 'value' must be a number.\n";
// The words after the last colon are glibc's text for ERANGE.
const std::string kRangeLine = "E/VELK-LIB: Error. Field 'value': Numerical result out of range\n";

struct Case {
    std::vector<const char*> args;  // after the program name
    int argc_adjust;                // added to the real count (for 0 and negative counts)
    int result;
    // Index 0 stands for argv[1], because argv[0] holds the program name.
    int feature_arg;  // index into args of the expected feature output, or -1 for null
    int detail_arg;   // likewise for the detail
    long value;
    std::string log;
};

TEST(VerifyArgsTest, CommandLines) {
    // The rows show which check wins. A wrong count or a feature code that is not four bytes
    // leaves both pointers null, even when a detail was given, as with "ABCDE" and "d". A bad
    // number comes later: feature and detail stay set while value is 0. An empty value counts as
    // 0, but blanks alone are rejected. The limits need a 64-bit long, and the lowest is written
    // as a subtraction because its positive half does not fit in a long.
    const Case cases[] = {
            {{}, 0, -EINVAL, -1, -1, 0, kCountLine},
            {{}, -1, -EINVAL, -1, -1, 0, kCountLine},
            {{}, -3, -EINVAL, -1, -1, 0, kCountLine},
            {{"ABCD", "d", "1", "extra"}, 0, -EINVAL, -1, -1, 0, kCountLine},
            {{"ABC"}, 0, -EINVAL, -1, -1, 0, kFeatureLine},
            {{"ABCDE", "d"}, 0, -EINVAL, -1, -1, 0, kFeatureLine},
            {{""}, 0, -EINVAL, -1, -1, 0, kFeatureLine},
            {{"\xc3\xa9"
              "ab"},
             0,
             0,
             0,
             -1,
             0,
             ""},  // four bytes, three characters
            {{"ABCD"}, 0, 0, 0, -1, 0, ""},
            {{"ABCD", ""}, 0, 0, 0, 1, 0, ""},
            {{"ABCD", "detail"}, 0, 0, 0, 1, 0, ""},
            {{"ABCD", "d", "42"}, 0, 0, 0, 1, 42, ""},
            {{"ABCD", "d", " 42"}, 0, 0, 0, 1, 42, ""},
            {{"ABCD", "d", "+42"}, 0, 0, 0, 1, 42, ""},
            {{"ABCD", "d", "-7"}, 0, 0, 0, 1, -7, ""},
            {{"ABCD", "d", ""}, 0, 0, 0, 1, 0, ""},
            {{"ABCD", "d", "9223372036854775807"}, 0, 0, 0, 1, 9223372036854775807L, ""},
            {{"ABCD", "d", "-9223372036854775808"}, 0, 0, 0, 1, -9223372036854775807L - 1, ""},
            {{"ABCD", "d", "9223372036854775808"}, 0, -ERANGE, 0, 1, 0, kRangeLine},
            {{"ABCD", "d", "-9223372036854775809"}, 0, -ERANGE, 0, 1, 0, kRangeLine},
            {{"ABCD", "d", "42 "}, 0, -EINVAL, 0, 1, 0, kNumberLine},
            {{"ABCD", "d", "42a"}, 0, -EINVAL, 0, 1, 0, kNumberLine},
            {{"ABCD", "d", "0x10"}, 0, -EINVAL, 0, 1, 0, kNumberLine},
            {{"ABCD", "d", "+"}, 0, -EINVAL, 0, 1, 0, kNumberLine},
            {{"ABCD", "d", "-"}, 0, -EINVAL, 0, 1, 0, kNumberLine},
            {{"ABCD", "d", "  "}, 0, -EINVAL, 0, 1, 0, kNumberLine},
    };
    for (const Case& c : cases) {
        // The casts just fit the literals to argv's type; writing through these pointers would be
        // undefined behaviour.
        std::vector<char*> argv{const_cast<char*>("velk")};
        for (const char* arg : c.args) argv.push_back(const_cast<char*>(arg));
        // Ends the array as main's argv does; argc does not count this entry.
        argv.push_back(nullptr);
        // An empty args with adjust -3 gives 0 + 1 - 3 = -2, while four arguments give 5, one
        // above the accepted maximum.
        const int argc = static_cast<int>(c.args.size()) + 1 + c.argc_adjust;
        // Outputs start out dirty: every path must clear them.
        const char* feature = "dirty";
        const char* detail = "dirty";
        long value = 99;
        // Declared inside the loop so that each row is compared with its own messages.
        test::LogCapture log;
        const int result = velk_verify_args(argc, argv.data(), &feature, &detail, &value);

        std::string line = "argc " + std::to_string(argc);
        for (const char* arg : c.args) line += std::string(" '") + arg + "'";
        SCOPED_TRACE(line);
        EXPECT_EQ(result, c.result);
        // On char pointers EXPECT_EQ compares addresses, so the output must be the argv entry
        // itself; a copy with equal text would fail.
        EXPECT_EQ(feature, c.feature_arg < 0 ? nullptr : argv[1 + c.feature_arg]);
        EXPECT_EQ(detail, c.detail_arg < 0 ? nullptr : argv[1 + c.detail_arg]);
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(test::to_string(log.records()), c.log);
    }
}

TEST(VerifyArgsTest, NullOutputLeavesTheOthersUntouched) {
    char* argv[] = {const_cast<char*>("velk"), const_cast<char*>("ABCD"), nullptr};
    const char* feature = "kept";
    const char* detail = "kept";
    long value = 5;
    const std::string line = "E/VELK-LIB: Internal error: invalid arguments to verify_args.\n";
    test::LogCapture log;
    // Count and feature code are valid in these three calls, which leaves the null output as the
    // reason for -EINVAL.
    EXPECT_EQ(velk_verify_args(2, argv, nullptr, &detail, &value), -EINVAL);
    EXPECT_EQ(velk_verify_args(2, argv, &feature, nullptr, &value), -EINVAL);
    EXPECT_EQ(velk_verify_args(2, argv, &feature, &detail, nullptr), -EINVAL);
    EXPECT_STREQ(feature, "kept");
    EXPECT_STREQ(detail, "kept");
    EXPECT_EQ(value, 5);
    // One capture spans the three calls, hence the same line three times.
    EXPECT_EQ(test::to_string(log.records()), line + line + line);
}

TEST(VerifyArgsTest, LogsUnderTheLibraryTagWhateverTheClientChose) {
    // The two-byte code is there to provoke a message whose tag can be checked.
    char* argv[] = {const_cast<char*>("velk"), const_cast<char*>("AB"), nullptr};
    const char* feature = nullptr;
    const char* detail = nullptr;
    long value = 0;
    velk_log_init("front-end");
    test::LogCapture log;
    EXPECT_EQ(velk_verify_args(2, argv, &feature, &detail, &value), -EINVAL);
    // EXPECT_EQ lets the test continue after a mismatch, so this call is reached even if the
    // result above is wrong.
    velk_log_init(nullptr);
    EXPECT_EQ(test::to_string(log.records()), kFeatureLine);
}

}  // namespace
