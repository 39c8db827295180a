// The caller policy, judged on the real user ID of a real process.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "fixture/device.h"
#include "spool/caller_policy.h"
#include "spool/whitelist.h"
#include "support/log_capture.h"
#include "testing/child.h"
#include "testing/files.h"
#include "testing/user_id.h"
#include "velk.h"

namespace {

std::string policy_as(uid_t uid) {
    return test::in_child([uid] {
        const std::string failed = test::become_uid(uid);
        if (!failed.empty()) return failed;
        test::LogCapture log;
        const bool allowed = check_libvelk_policy();
        return std::string(allowed ? "allow\n" : "deny\n") + test::to_string(log.records());
    });
}

TEST(CallerPolicyTest, OnlyTheWhitelistedUidMaySpool) {
    EXPECT_EQ(policy_as(1203), "allow\n");
    for (const uid_t uid : {0U, 1202U, 1204U, 1000U}) {
        EXPECT_EQ(policy_as(uid),
                  "deny\nE/VELK-LIB: DENY: UID [" + std::to_string(uid) + "] not in whitelist\n");
    }
}

// One message sent before boot by a process whose real and effective user IDs differ: its
// result and log.
std::string send_as(uid_t real, uid_t effective) {
    return test::in_child([=] {
        const std::string failed = test::become_uids(real, effective);
        if (!failed.empty()) return failed;
        test::LogCapture log;
        const int result = velk_send_message("REAL", "d", real);
        return std::to_string(result) + "\n" + test::to_string(log.records());
    });
}

// A set-user-ID program runs with its owner's effective user ID: the caller is still whoever
// started it, its real user ID.
TEST(CallerPolicyTest, TheRealUidIsJudgedNotTheEffectiveOne) {
    if (geteuid() != 0) GTEST_SKIP() << "two user IDs in one process need root";
    test::reset_device();
    test::create_spool();
    EXPECT_EQ(send_as(1203, 1204), "0\n");
    EXPECT_EQ(send_as(1204, 1203), "-1\nE/VELK-LIB: DENY: UID [1204] not in whitelist\n");
    EXPECT_EQ(test::read_file(test::spool_path()),
              "REAL\x1f"
              "d\x1f"
              "1203\n");
}

TEST(CallerPolicyTest, WhitelistHoldsExactlyOneUid) {
    const struct {
        uid_t uid;
        bool allowed;
    } cases[] = {{1203, true},          {0, false},         {1202, false}, {1204, false},
                 {1203 + 65536, false}, {UINT32_MAX, false}};
    for (const auto& c : cases) {
        EXPECT_EQ(velk::whitelist::is_allowed(c.uid), c.allowed) << c.uid;
    }
}

}  // namespace
