// A process whose first message after boot finds no descriptor free, or no address space for
// the driver's mapping: the platform's binder ends a process whose first binder use cannot open
// and map the driver. Each case runs in a fresh process that really runs out (a lowered
// RLIMIT_NOFILE, a descriptor table filled to its limit, a lowered RLIMIT_AS), sends, gets its
// descriptors or its room back and sends again, to a real velk-service.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/system_properties.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "fixture/device.h"
#include "fixture/program.h"
#include "fixture/service_process.h"
#include "helpers/child.h"
#include "helpers/files.h"
#include "helpers/log_capture.h"
#include "host/test_hooks.h"
#include "velk.h"

namespace {

// How the process runs out of descriptors.
enum class Shortage {
    kLimit,            // RLIMIT_NOFILE lowered to the descriptors it holds
    kFilledTable,      // every descriptor below the limit taken
    kOnlyDescriptor0,  // the table filled, then descriptor 0 closed: the one free slot
};

// The descriptors that a shortage took, given back by its destructor, or once by give_back.
class Exhaustion {
  public:
    explicit Exhaustion(Shortage shortage) {
        getrlimit(RLIMIT_NOFILE, &original_);
        if (shortage == Shortage::kLimit) {
            rlimit lowered = original_;
            lowered.rlim_cur = static_cast<rlim_t>(lowest_free());
            ok_ = setrlimit(RLIMIT_NOFILE, &lowered) == 0;
            return;
        }
        // A small table, so that filling it is quick whatever limit the test runs under.
        rlimit small = original_;
        small.rlim_cur = std::min<rlim_t>(original_.rlim_cur, 64);
        if (setrlimit(RLIMIT_NOFILE, &small) != 0) return;
        limited_ = true;
        for (;;) {
            const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (fd < 0) {
                ok_ = errno == EMFILE;
                break;
            }
            taken_.push_back(fd);
        }
        if (shortage == Shortage::kOnlyDescriptor0) ok_ = ok_ && close(0) == 0;
    }
    ~Exhaustion() { give_back(); }
    Exhaustion(const Exhaustion&) = delete;
    Exhaustion& operator=(const Exhaustion&) = delete;

    bool ok() const { return ok_; }

    void give_back() {
        for (const int fd : taken_) close(fd);
        taken_.clear();
        if (limited_ || ok_) setrlimit(RLIMIT_NOFILE, &original_);
        limited_ = false;
    }

  private:
    static int lowest_free() {
        int fd = 0;
        while (fcntl(fd, F_GETFD) != -1) ++fd;
        return fd;
    }

    rlimit original_ = {};
    bool limited_ = false;
    bool ok_ = false;
    std::vector<int> taken_;
};

// Every record of the process, as "E/TAG: text" lines, written at once to |fd|, so that a
// process that dies on the spot leaves its last lines behind too.
void log_to(int fd) {
    static int out = -1;
    out = fd;
    host::set_log_sink(
            [](int priority, const char* tag, const char* text, void*) {
                const std::string line =
                        test::to_string(test::LogRecord{priority, tag, text}) + "\n";
                const ssize_t ignored = write(out, line.data(), line.size());
                (void)ignored;
            },
            nullptr);
}

std::string read_all(int fd) {
    std::string text;
    char chunk[4096];
    for (;;) {
        const ssize_t n = read(fd, chunk, sizeof(chunk));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return text;
        text.append(chunk, static_cast<size_t>(n));
    }
}

// The feature codes of the service's lines from |from| on.
std::vector<std::string> features_from(const std::vector<std::string>& output, size_t from) {
    std::vector<std::string> features;
    for (size_t i = from; i < output.size(); ++i) {
        const size_t at = output[i].find("\"feature\":\"");
        features.push_back(at == std::string::npos ? output[i] : output[i].substr(at + 11, 4));
    }
    return features;
}

constexpr int kLaterMessages = 3;

struct Case {
    const char* what;
    Shortage shortage;
    bool binder_in_use;  // a message went out before the shortage
    std::string transcript;
};

const std::string kRefused = std::string("E/VELK-LIB: No descriptor for binder: ") +
                             strerror(EMFILE) + "\nfirst: -14\nlater: 0 0 0\n";
// The process has its driver and its link to the service: it needs no new descriptor.
const std::string kSentAnyway = "first: 0\nlater: 0 0 0\n";

class NoDescriptorTest : public ::testing::Test {
  protected:
    void SetUp() override { test::reset_booted_device(); }
};

TEST_F(NoDescriptorTest, FirstMessageIsRefusedAndTheCallerLives) {
    test::ServiceProcess service;
    ASSERT_TRUE(service.ready()) << service.errors();
    const Case cases[] = {
            {"limit at the descriptors held", Shortage::kLimit, false, kRefused},
            {"table filled", Shortage::kFilledTable, false, kRefused},
            {"only descriptor 0 free", Shortage::kOnlyDescriptor0, false, kRefused},
            {"table filled, binder in use", Shortage::kFilledTable, true, kSentAnyway},
    };
    size_t seen = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int log_pipe[2];
        ASSERT_EQ(pipe2(log_pipe, O_CLOEXEC), 0);
        const std::string transcript = test::in_child([&] {
            close(log_pipe[0]);
            if (host::binder_driver_fd() != -1) return std::string("driver already open");
            if (c.binder_in_use && velk_send_message("WARM", "opens the driver", 0) != 0) {
                return std::string("first use failed");
            }
            // Both properties read before the shortage, so that their areas are mapped: only the
            // binder is then short of a descriptor (with none free at the first read, the
            // properties read as unset and the message takes the pre-boot route).
            char boot[PROP_VALUE_MAX];
            if (is_factory_binary() != 0 ||
                __system_property_get("sys.boot_completed", boot) != 1) {
                return std::string("the properties could not be read first");
            }
            log_to(log_pipe[1]);
            Exhaustion exhaustion(c.shortage);
            if (!exhaustion.ok()) return std::string("could not run out of descriptors");
            const int first = velk_send_message("NONE", "no descriptor free", 1);
            exhaustion.give_back();
            std::string later;
            for (int i = 0; i < kLaterMessages; ++i) {
                later += " " + std::to_string(velk_send_message("BACK", "descriptors back", i));
            }
            return "first: " + std::to_string(first) + "\n" + "later:" + later + "\n";
        });
        close(log_pipe[1]);
        const std::string lines = read_all(log_pipe[0]);
        close(log_pipe[0]);
        // The log lines come first: the child reports only when it is done, or how it died.
        EXPECT_EQ(lines + transcript, c.transcript);

        std::vector<std::string> expected;
        if (c.binder_in_use) expected.push_back("WARM");
        if (c.transcript == kSentAnyway) expected.push_back("NONE");
        for (int i = 0; i < kLaterMessages; ++i) expected.push_back("BACK");
        const std::vector<std::string> output = service.wait_for_lines(seen + expected.size());
        EXPECT_EQ(features_from(output, seen), expected);
        seen = output.size();
    }
    EXPECT_EQ(service.stop(), 0) << service.errors();
}

using NoAddressSpaceTest = NoDescriptorTest;

// RLIMIT_AS at 64 KiB beyond what the process has mapped: a descriptor is free, but the
// driver's 1 MiB - 8 KiB cannot be mapped.
TEST_F(NoAddressSpaceTest, FirstMessageIsRefusedAndTheCallerLives) {
    test::ServiceProcess service;
    ASSERT_TRUE(service.ready()) << service.errors();
    const test::Ran ran = test::run_program("first_message_without_address_space", {});
    if (ran.exit_status == 77) GTEST_SKIP() << ran.err;
    EXPECT_EQ(ran.exit_status, 0) << ran.err << test::read_file(test::device_path("logcat"));
    EXPECT_EQ(ran.out, std::string("-14\nE/VELK-LIB: No address space for binder: ") +
                               strerror(ENOMEM) + "\n0\n0\n");
    // Every message that returned 0, and only those.
    EXPECT_EQ(service.stop(), 0) << service.errors();
    EXPECT_EQ(features_from(service.wait_for_lines(3), 0),
              (std::vector<std::string>{"BACK", "BACK"}));
}

}  // namespace
