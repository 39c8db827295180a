// The caller policy, judged on the real user ID of a real process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "spool/caller_policy.h"
#include "spool/whitelist.h"
#include "support/log_capture.h"
#include "testing/child.h"
#include "testing/user_id.h"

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

// A set-user-ID program runs with its owner's effective user ID: the caller is still whoever
// started it, its real user ID.
TEST(CallerPolicyTest, TheRealUidIsJudgedNotTheEffectiveOne) {
    if (geteuid() != 0) GTEST_SKIP() << "two user IDs in one process need root";
    const auto policy_with = [](uid_t real, uid_t effective) {
        return test::in_child([=] {
            const std::string failed = test::become_uids(real, effective);
            if (!failed.empty()) return failed;
            test::LogCapture log;
            const bool allowed = check_libvelk_policy();
            return std::string(allowed ? "allow\n" : "deny\n") + test::to_string(log.records());
        });
    };
    EXPECT_EQ(policy_with(1203, 1204), "allow\n");
    EXPECT_EQ(policy_with(1204, 1203), "deny\nE/VELK-LIB: DENY: UID [1204] not in whitelist\n");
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
