// A progress line of the library is dropped where it is written: no route makes a call of the
// log writer for it. The program links with --wrap=libvelk_log_write, so every call of the
// writer from the library's objects comes here instead and is only recorded, level and format.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "fixture/device.h"
#include "fixture/service_process.h"
#include "helpers/child.h"
#include "host/test_hooks.h"
#include "velk.h"

namespace {

// The writer's calls in this process (a forked child of the test), one line each.
std::string g_calls;

}  // namespace

extern "C" void __wrap_libvelk_log_write(int level, const char* format, ...) {
    g_calls += std::to_string(level) + " " + format + "\n";
}

namespace {

// In a fresh child as |uid|: the result of |call|, then each call of the writer that it made.
std::string calls_of(uid_t uid, int (*call)()) {
    return test::in_child_as(uid, [call] {
        // The host's switch, where no service manager runs: Android 9's defaultServiceManager()
        // never answers empty (it waits for one), so only this reaches the library's check.
        host::set_empty_service_manager_while_none_runs(true);
        const int result = call();
        return std::to_string(result) + "\n" + g_calls;
    });
}

int send() {
    return velk_send_message("ABCD", "detail", -42);
}

int verify(const char* feature) {
    char program[] = "velk";
    char detail[] = "detail";
    char value[] = "-42";
    char* argv[] = {program, const_cast<char*>(feature), detail, value, nullptr};
    const char* feature_out = nullptr;
    const char* detail_out = nullptr;
    long value_out = 0;
    return velk_verify_args(4, argv, &feature_out, &detail_out, &value_out);
}

TEST(DroppedLinesTest, NoRouteCallsTheWriterForAProgressLine) {
    enum class Service { kNone, kManagerOnly, kRunning };
    const struct {
        const char* route;
        const char* factory;
        const char* boot;
        Service service;
        uid_t caller;
        int (*call)();
        const char* expected;  // the result, then the writer's calls: failures only
    } cases[] = {
            {"factory refusal", "factory", "1", Service::kNone, 1203, send, "-19\n"},
            {"spooled before boot", "0", "0", Service::kNone, 1203, send, "0\n"},
            {"refused before boot", "0", "0", Service::kNone, 1204, send,
             "-1\n3 DENY: UID [%u] not in whitelist\n"},
            {"delivered after boot", "0", "1", Service::kRunning, 1204, send, "0\n"},
            {"no service after boot", "0", "1", Service::kManagerOnly, 1204, send,
             "-14\n3 Unable to connect\n"},
            {"command line accepted", "0", "0", Service::kNone, 1204, [] { return verify("ABCD"); },
             "0\n"},
            {"command line refused", "0", "0", Service::kNone, 1204, [] { return verify("ABC"); },
             "-22\n3 Error. Feature Code must have %d bytes.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.route);
        test::reset_device();
        test::create_spool();
        test::set_properties(
                {{"ro.factory.factory_binary", c.factory}, {"sys.boot_completed", c.boot}});
        if (c.service != Service::kNone) test::start_service_manager();
        std::unique_ptr<test::ServiceProcess> service;
        if (c.service == Service::kRunning) {
            service = std::make_unique<test::ServiceProcess>();
            ASSERT_TRUE(service->ready()) << service->errors();
        }
        EXPECT_EQ(calls_of(c.caller, c.call), c.expected);
    }
}

}  // namespace
