// The caller policy, judged on the real user ID of a real process.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "helpers/child.h"
#include "helpers/log_capture.h"
#include "helpers/user_id.h"
#include "spool/caller_policy.h"
#include "spool/whitelist.h"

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
