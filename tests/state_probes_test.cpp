// The factory-build flag (probed once per process, shared by both callers) and the boot probe.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/system_properties.h>

#include <cerrno>
#include <string>

#include "api/state_probes.h"
#include "fixture/device.h"
#include "helpers/boot_values.h"
#include "helpers/child.h"
#include "helpers/log_capture.h"
#include "velk.h"

namespace {

class StateProbesTest : public ::testing::Test {
  protected:
    void SetUp() override { test::reset_device(); }
};

TEST_F(StateProbesTest, FactoryAnswerIsProbedOnceThenCached) {
    struct Case {
        const char* value;  // null: unset
        int answer;
    };
    const Case cases[] = {
            {"factory", 1},  {nullptr, 0},    {"", 0},         {"Factory", 0},
            {"factory1", 0}, {"factory ", 0}, {" factory", 0}, {"fact", 0},
    };
    for (const Case& c : cases) {
        if (c.value != nullptr) {
            test::set_properties({{"ro.factory.factory_binary", c.value}});
        } else {
            test::set_properties({});
        }
        const std::string transcript = test::in_child([&] {
            const int first = is_factory_binary();
            // A changed property is not seen again: the first answer holds for the process.
            test::set_properties({{"ro.factory.factory_binary", c.answer ? "none" : "factory"}});
            return std::to_string(first) + " " + std::to_string(is_factory_binary());
        });
        const std::string expected = std::to_string(c.answer) + " " + std::to_string(c.answer);
        EXPECT_EQ(transcript, expected) << "value " << (c.value ? c.value : "(unset)");
    }
}

// Once the process has mapped the default context's area, by reading any name in it, the probe
// needs no descriptor. (A process that has not: send_message_test, first message with no
// descriptor free.)
TEST_F(StateProbesTest, TheFactoryFlagIsProbedWithNoDescriptorFree) {
    const struct {
        const char* value;
        const char* read_before;  // of the same context
        int answer;
    } cases[] = {
            {"factory", "ro.factory.factory_binary", 1},
            {"factory", "ro.build.id", 1},
            {"none", "ro.build.id", 0},
    };
    for (const auto& c : cases) {
        test::set_properties({{"ro.factory.factory_binary", c.value}});
        const std::string transcript = test::in_child([&] {
            char value[PROP_VALUE_MAX];
            __system_property_get(c.read_before, value);
            const rlimit none{0, 0};
            if (setrlimit(RLIMIT_NOFILE, &none) != 0) return std::string("setrlimit failed");
            const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
            const std::string probe =
                    fd < 0 && errno == EMFILE ? "no descriptor free" : "a descriptor";
            return probe + ", " + std::to_string(is_factory_binary());
        });
        EXPECT_EQ(transcript, "no descriptor free, " + std::to_string(c.answer))
                << c.value << ", " << c.read_before << " read before";
    }
}

TEST_F(StateProbesTest, FirstMessageAndIsFactoryBinaryShareTheFlag) {
    // A message probes first: the later direct question is answered from the flag.
    std::string transcript = test::in_child([] {
        velk_send_message("ABCD", "x", 1);
        test::set_properties({{"ro.factory.factory_binary", "factory"}});
        return std::to_string(is_factory_binary());
    });
    EXPECT_EQ(transcript, "0");

    // The direct question probes first: the message does not probe again.
    test::set_properties({{"ro.factory.factory_binary", "factory"}});
    transcript = test::in_child([] {
        const int answer = is_factory_binary();
        test::set_properties({});
        return std::to_string(answer) + " " + std::to_string(velk_send_message("ABCD", "x", 1));
    });
    EXPECT_EQ(transcript, "1 -19");
}

TEST_F(StateProbesTest, BootCompletedOnlyForExactlyOne) {
    for (const test::BootValue& boot : test::kBootValues) {
        if (boot.value != nullptr) {
            test::set_properties({{"sys.boot_completed", boot.value}});
        } else {
            test::set_properties({});
        }
        EXPECT_EQ(velk::boot_is_completed(), boot.completed)
                << "value " << (boot.value ? "'" + std::string(boot.value) + "'" : "(unset)");
    }
}

TEST_F(StateProbesTest, BootStateIsReadAfreshOnEveryCall) {
    test::set_properties({{"sys.boot_completed", "0"}});
    EXPECT_FALSE(velk::boot_is_completed());
    test::set_properties({{"sys.boot_completed", "1"}});
    EXPECT_TRUE(velk::boot_is_completed());
    test::set_properties({});
    EXPECT_FALSE(velk::boot_is_completed());
}

TEST_F(StateProbesTest, PropertyComparisonIsExact) {
    test::set_properties({{"test.name", "value"}, {"test.long", std::string(91, 'v').c_str()}});
    EXPECT_TRUE(velk::property_equals("test.name", "value"));
    EXPECT_FALSE(velk::property_equals("test.name", "valu"));
    EXPECT_FALSE(velk::property_equals("test.name", "value2"));
    EXPECT_FALSE(velk::property_equals("test.name", "VALUE"));
    EXPECT_FALSE(velk::property_equals("test.name", ""));
    EXPECT_FALSE(velk::property_equals("test.unset", ""));
    EXPECT_TRUE(velk::property_equals("test.long", std::string(91, 'v').c_str()));
    // Debug lines only: nothing reaches the log.
    test::LogCapture log;
    velk::property_equals("test.unset", "x");
    velk::property_equals("test.name", "x");
    EXPECT_TRUE(log.records().empty());
}

}  // namespace
