// velk-service as a process: what it prints for messages, what it refuses, how it stops.
#include <binder/IServiceManager.h>
#include <binder/Parcel.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "fixture/device.h"
#include "fixture/lock_holder.h"
#include "fixture/service_process.h"
#include "testing/files.h"

namespace {

using android::IBinder;
using android::Parcel;
using android::sp;
using android::String16;

constexpr char kInterface[] = "com.quendar.android.velk.aidl.IVelkService";

class VelkServiceTest : public testing::Test {
  protected:
    void SetUp() override {
        test::reset_device();
        test::start_service_manager();
    }

    // Starts the service and waits for it to say it can be reached.
    void start(const std::vector<std::string>& options = {}) {
        service_ = std::make_unique<test::ServiceProcess>(options);
        ASSERT_TRUE(service_->ready()) << service_->errors();
    }

    // Line |n| (from 0) of the service's standard output or error, once it is there; "<none>"
    // when it never came. Line 0 of its standard error says that it is ready.
    std::string output_line(size_t n) { return line_at(service_->wait_for_lines(n + 1), n); }
    std::string error_line(size_t n) { return line_at(service_->wait_for_error_lines(n + 1), n); }

    static std::string line_at(const std::vector<std::string>& lines, size_t n) {
        return lines.size() > n ? lines[n] : "<none>";
    }

    static sp<IBinder> lookup() {
        const sp<android::IServiceManager> manager = android::defaultServiceManager();
        return manager != nullptr ? manager->checkService(String16("velk")) : nullptr;
    }

    static android::status_t send(const String16& interface, const String16& feature,
                                  const String16& detail, int64_t value) {
        const sp<IBinder> binder = lookup();
        if (binder == nullptr) return android::NAME_NOT_FOUND;
        Parcel data;
        data.writeInterfaceToken(interface);
        data.writeString16(feature);
        data.writeString16(detail);
        data.writeInt64(value);
        return binder->transact(IBinder::FIRST_CALL_TRANSACTION, data, nullptr,
                                IBinder::FLAG_ONEWAY);
    }

    // One packet on a connection of its own, as a sender that does not speak the protocol.
    static bool send_raw(const std::vector<uint8_t>& packet) {
        const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        strcpy(address.sun_path, test::service_path("velk").c_str());
        const bool sent =
                connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 &&
                ::send(fd, packet.data(), packet.size(), 0) == static_cast<ssize_t>(packet.size());
        close(fd);
        return sent;
    }

    std::string expected_ids() const {
        return ",\"uid\":" + std::to_string(getuid()) + ",\"pid\":" + std::to_string(getpid()) +
               "}";
    }

    std::unique_ptr<test::ServiceProcess> service_;
};

TEST_F(VelkServiceTest, EachMessageIsOneLineOfValidJson) {
    start();
    // A quote, a backslash, a newline, é, an emoji, and a lone surrogate.
    const char16_t detail[] = {u'a',   u'"',   u'b',   u'\\',  u'\n',
                               0x00E9, 0xD83D, 0xDE00, 0xD800, u'x'};
    ASSERT_EQ(send(String16(kInterface), String16("TEST"), String16(detail, 10), -42), android::OK);
    ASSERT_EQ(send(String16(kInterface), String16("ABCD"), String16(), 9223372036854775807),
              android::OK);
    const std::vector<std::string> lines = service_->wait_for_lines(2);
    ASSERT_EQ(lines.size(), 2U);
    EXPECT_EQ(lines[0],
              "{\"feature\":\"TEST\",\"detail\":\"a\\\"b\\\\\\u000a\xC3\xA9\xF0\x9F\x98\x80"
              "\\ud800x\",\"value\":-42" +
                      expected_ids());
    EXPECT_EQ(lines[1], "{\"feature\":\"ABCD\",\"detail\":\"\",\"value\":9223372036854775807" +
                                expected_ids());
}

TEST_F(VelkServiceTest, RefusesMalformedTransactionsAndKeepsServing) {
    start();
    ASSERT_EQ(send(String16("com.quendar.android.velk.aidl.IOther"), String16("TEST"),
                   String16("d"), 1),
              android::OK);
    EXPECT_EQ(error_line(1),
              "velk-service: refused transaction: wrong or missing interface token (1 so far)");

    ASSERT_TRUE(send_raw({0x01, 0x00, 0x00}));
    const std::string short_line = error_line(2);
    EXPECT_NE(short_line.find("velk-service: refused transaction: "), std::string::npos)
            << short_line;
    EXPECT_NE(short_line.find("(2 so far)"), std::string::npos) << short_line;

    // A whole header and token, then a detail that claims more than is there.
    Parcel cut;
    cut.writeInterfaceToken(String16(kInterface));
    cut.writeString16(String16("TEST"));
    cut.writeInt32(100);
    std::vector<uint8_t> packet = {0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00};
    packet.insert(packet.end(), cut.data(), cut.data() + cut.dataSize());
    ASSERT_TRUE(send_raw(packet));
    EXPECT_EQ(error_line(3), "velk-service: refused transaction: detail cut short (3 so far)");

    // Not one-way.
    packet[4] = 0x00;
    ASSERT_TRUE(send_raw(packet));
    EXPECT_EQ(error_line(4), "velk-service: refused transaction: not one-way (4 so far)");

    ASSERT_EQ(send(String16(kInterface), String16("TEST"), String16("still here"), 7), android::OK);
    EXPECT_EQ(output_line(0),
              "{\"feature\":\"TEST\",\"detail\":\"still here\",\"value\":7" + expected_ids());

    EXPECT_EQ(service_->stop(), 0);
    EXPECT_FALSE(test::file_exists(test::service_path("velk")));
    EXPECT_EQ(lookup(), nullptr);
}

TEST_F(VelkServiceTest, DropPrintsNothingForMessages) {
    start({"--drop"});
    ASSERT_EQ(send(String16(kInterface), String16("TEST"), String16("dropped"), 1), android::OK);
    // Handled in order: once this refusal shows, the message before it was handled too.
    ASSERT_EQ(send(String16("wrong"), String16("TEST"), String16("d"), 1), android::OK);
    EXPECT_EQ(error_line(1),
              "velk-service: refused transaction: wrong or missing interface token (1 so far)");
    EXPECT_EQ(service_->stop(), 0);
    EXPECT_EQ(service_->output(), "");
}

TEST_F(VelkServiceTest, ServesWithAnyStandardStreamClosed) {
    for (const int closed : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        SCOPED_TRACE("descriptor " + std::to_string(closed) + " closed");
        test::ServiceProcess service({}, closed);
        if (closed != STDERR_FILENO) {
            ASSERT_TRUE(service.ready()) << service.errors();
        } else {
            // Nothing tells when it is ready: its name shows that it is.
            for (int tries = 0; tries < 2000 && lookup() == nullptr; ++tries) usleep(5000);
        }
        ASSERT_EQ(send(String16(kInterface), String16(("FD0" + std::to_string(closed)).c_str()),
                       String16("d"), closed),
                  android::OK);
        if (closed != STDOUT_FILENO) {
            EXPECT_EQ(line_at(service.wait_for_lines(1), 0),
                      "{\"feature\":\"FD0" + std::to_string(closed) +
                              "\",\"detail\":\"d\",\"value\":" + std::to_string(closed) +
                              expected_ids());
        }
        EXPECT_EQ(service.stop(), 0);
        EXPECT_FALSE(test::file_exists(test::service_path("velk")));
    }
}

TEST_F(VelkServiceTest, ASecondServiceNeverTakesALiveOnesName) {
    start();
    const pid_t first = service_->pid();
    // Stopped is still alive: its callers' messages wait for it.
    for (const bool stopped : {false, true}) {
        SCOPED_TRACE(stopped ? "first one stopped" : "first one running");
        if (stopped) {
            ASSERT_EQ(kill(first, SIGSTOP), 0);
        }
        test::ServiceProcess second;
        EXPECT_FALSE(second.ready());
        EXPECT_EQ(second.wait(), 1);
        EXPECT_EQ(second.errors(),
                  "velk-service: cannot register \"velk\": another live service holds the name\n");
        if (stopped) {
            ASSERT_EQ(kill(first, SIGCONT), 0);
        }
    }
    ASSERT_EQ(send(String16(kInterface), String16("ONE1"), String16("first"), 1), android::OK);
    EXPECT_EQ(output_line(0),
              "{\"feature\":\"ONE1\",\"detail\":\"first\",\"value\":1" + expected_ids());

    // Killed outright, it leaves its socket behind: the next service takes that over.
    ASSERT_EQ(kill(first, SIGKILL), 0);
    service_.reset();
    ASSERT_TRUE(test::file_exists(test::service_path("velk")));
    EXPECT_EQ(lookup(), nullptr) << "a dead service's socket is no service";
    start();
    ASSERT_EQ(send(String16(kInterface), String16("TWO2"), String16("second"), 2), android::OK);
    EXPECT_EQ(output_line(0),
              "{\"feature\":\"TWO2\",\"detail\":\"second\",\"value\":2" + expected_ids());
}

TEST_F(VelkServiceTest, NoOtherUserCanHoldItsNameBeforeItStarts) {
    start();
    EXPECT_EQ(service_->stop(), 0);
    const std::string lock = test::service_path(".velk.lock");
    struct stat status = {};
    ASSERT_EQ(stat(lock.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 077, 0U) << "the name's lock is open to other users";
    if (geteuid() != 0) GTEST_SKIP() << "a second real user ID needs root";

    // Another user takes the lock, if it can, and holds it while the service starts.
    const test::LockHolder holder(1203, lock);
    EXPECT_FALSE(holder.held()) << "another user holds the name's lock";
    start();
}

TEST_F(VelkServiceTest, ItsSocketIsOpenToAllAndNoPlantedLinkIsFollowed) {
    start();
    struct stat socket_status = {};
    ASSERT_EQ(lstat(test::service_path("velk").c_str(), &socket_status), 0);
    EXPECT_TRUE(S_ISSOCK(socket_status.st_mode));
    EXPECT_EQ(socket_status.st_mode & 07777, 0666U) << "any process of the device may call it";
    EXPECT_EQ(service_->stop(), 0);

    // Whoever can write the service folder plants a link at the name, to a file of the victim.
    const std::string victim = test::device_path("victim");
    ASSERT_EQ(close(open(victim.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600)), 0);
    ASSERT_EQ(symlink(victim.c_str(), test::service_path("velk").c_str()), 0);
    test::ServiceProcess planted;
    EXPECT_FALSE(planted.ready());
    EXPECT_EQ(planted.wait(), 1);
    EXPECT_EQ(planted.errors(),
              "velk-service: cannot register \"velk\": another live service holds the name\n");
    struct stat victim_status = {};
    ASSERT_EQ(stat(victim.c_str(), &victim_status), 0);
    EXPECT_EQ(victim_status.st_mode & 07777, 0600U) << "the victim's mode is untouched";
    unlink(test::service_path("velk").c_str());
    unlink(victim.c_str());
}

TEST_F(VelkServiceTest, OneWaySendsToAStoppedServiceNeverWait) {
    start();
    const sp<IBinder> binder = lookup();
    ASSERT_NE(binder, nullptr);
    ASSERT_EQ(kill(service_->pid(), SIGSTOP), 0);

    // A periodic signal, as a caller's own timers would give it: no send may restart a wait.
    struct sigaction action = {};
    action.sa_handler = [](int) {};
    ASSERT_EQ(sigaction(SIGALRM, &action, nullptr), 0);
    const itimerval every_ms = {{0, 1000}, {0, 1000}};
    ASSERT_EQ(setitimer(ITIMER_REAL, &every_ms, nullptr), 0);

    constexpr int kSends = 5000;
    int accepted = 0;
    int refused = 0;
    timespec start_time, end_time;
    clock_gettime(CLOCK_MONOTONIC, &start_time);
    for (int i = 0; i < kSends; ++i) {
        Parcel data;
        data.writeInterfaceToken(String16(kInterface));
        data.writeString16(String16("STOP"));
        data.writeString16(String16("queued while the service is stopped"));
        data.writeInt64(i);
        const android::status_t status = binder->transact(IBinder::FIRST_CALL_TRANSACTION, data,
                                                          nullptr, IBinder::FLAG_ONEWAY);
        if (status == android::OK && refused == 0) {
            ++accepted;
        } else {
            // Once the queue is full every send fails at once, as a full async space does.
            EXPECT_EQ(status, android::FAILED_TRANSACTION) << "send " << i;
            ++refused;
        }
    }
    clock_gettime(CLOCK_MONOTONIC, &end_time);
    const itimerval off = {};
    setitimer(ITIMER_REAL, &off, nullptr);
    signal(SIGALRM, SIG_DFL);
    // A hang check only, far above what the sends take: a send that waited even 10 ms for room
    // would need minutes here.
    EXPECT_LT(end_time.tv_sec - start_time.tv_sec, 30);
    // The queue holds a few hundred messages, as an async space does, and no more.
    EXPECT_GT(accepted, 200);
    EXPECT_GT(refused, 0);

    // What was queued arrives, in order, once the service runs again; nothing of the rest.
    ASSERT_EQ(kill(service_->pid(), SIGCONT), 0);
    const std::vector<std::string> lines = service_->wait_for_lines(static_cast<size_t>(accepted));
    ASSERT_EQ(lines.size(), static_cast<size_t>(accepted));
    std::string expected;
    for (int i = 0; i < accepted; ++i) {
        const std::string line =
                "{\"feature\":\"STOP\",\"detail\":\"queued while the service is stopped\","
                "\"value\":" +
                std::to_string(i) + expected_ids();
        ASSERT_EQ(lines[static_cast<size_t>(i)], line);
        expected += line + "\n";
    }
    EXPECT_EQ(service_->stop(), 0);
    EXPECT_TRUE(service_->output() == expected) << "more arrived than was queued";
}

TEST_F(VelkServiceTest, NeedsTheServiceManager) {
    test::stop_service_manager();
    test::ServiceProcess service;
    EXPECT_FALSE(service.ready());
    EXPECT_NE(service.errors().find("no service manager"), std::string::npos) << service.errors();
}

}  // namespace
