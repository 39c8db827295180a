// The caller policy, judged on the real user ID of a real process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "helpers/child.h"
#include "helpers/log_capture.h"
#include "helpers/user_id.h"
#include "spool/caller_policy.h"
#include "spool/whitelist.h"

namespace {

// The policy's answer and log in a fresh process whose real UID is |uid|.
std::string policy_as(uid_t uid) {
    return test::logged_call_as(uid, [] { return check_libvelk_policy() ? 1 : 0; });
}

TEST(CallerPolicyTest, OnlyTheWhitelistedUidMaySpool) {
    // Each UID asked of the whitelist, and of the policy in a real process of that UID where a
    // process can have it ((uid_t)-1 is no UID: setresuid takes it for "unchanged").
    const struct {
        uid_t uid;
        bool allowed;
        bool in_process;
    } cases[] = {
            {1203, true, true},         {0, false, true},    {1202, false, true},
            {1204, false, true},        {1000, false, true}, {1203 + 65536, false, true},
            {UINT32_MAX, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("uid " + std::to_string(c.uid));
        EXPECT_EQ(velk::whitelist::is_allowed(c.uid), c.allowed);
        if (!c.in_process) continue;
        EXPECT_EQ(policy_as(c.uid), c.allowed
                                            ? std::string("1\n")
                                            : "0\nE/VELK-LIB: DENY: UID [" + std::to_string(c.uid) +
                                                      "] not in whitelist\n");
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
            return std::string(allowed ? "1\n" : "0\n") + test::to_string(log.records());
        });
    };
    EXPECT_EQ(policy_with(1203, 1204), "1\n");
    EXPECT_EQ(policy_with(1204, 1203), "0\nE/VELK-LIB: DENY: UID [1204] not in whitelist\n");
}

}  // namespace
