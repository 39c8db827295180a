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
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "device_root.h"
#include "support/lock_holder.h"
#include "support/program.h"

namespace {

using android::IBinder;
using android::Parcel;
using android::sp;
using android::String16;

constexpr char kInterface[] = "com.quendar.android.velk.aidl.IVelkService";

// velk-service with its standard output and error on pipes; killed if a test leaves it running.
class ServiceProcess {
  public:
    // |closed| is a standard stream that the service starts without, or -1.
    explicit ServiceProcess(const std::vector<std::string>& options, int closed = -1) {
        const test::Spawned service = test::spawn_program("velk-service", options, -1, closed);
        pid_ = service.pid;
        if (service.out >= 0) out_ = fdopen(service.out, "r");
        if (service.err >= 0) err_ = fdopen(service.err, "r");
    }

    ~ServiceProcess() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ != nullptr) fclose(out_);
        if (err_ != nullptr) fclose(err_);
    }

    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;

    // The next line, without its newline; "<eof>" once the stream has ended.
    std::string next_out_line() { return next_line(out_); }
    std::string next_err_line() { return next_line(err_); }

    // Everything left on standard output, once the process has closed it.
    std::string rest_of_out() {
        std::string rest;
        char chunk[256];
        size_t got = 0;
        while ((got = fread(chunk, 1, sizeof(chunk), out_)) > 0) rest.append(chunk, got);
        return rest;
    }

    pid_t pid() const { return pid_; }

    // The exit status once it ends by itself, or -1.
    int exit_status() {
        if (pid_ <= 0) return -1;
        int status = 0;
        const pid_t waited = waitpid(pid_, &status, 0);
        pid_ = -1;
        return waited > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // The exit status after SIGTERM, or -1.
    int terminate() {
        if (pid_ <= 0 || kill(pid_, SIGTERM) != 0) return -1;
        int status = 0;
        const pid_t waited = waitpid(pid_, &status, 0);
        pid_ = -1;
        return waited > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

  private:
    static std::string next_line(FILE* stream) {
        if (stream == nullptr) return "<eof>";
        char* line = nullptr;
        size_t capacity = 0;
        const ssize_t size = getline(&line, &capacity, stream);
        std::string result = size > 0 ? std::string(line, static_cast<size_t>(size)) : "<eof>";
        free(line);
        if (!result.empty() && result.back() == '\n') result.pop_back();
        return result;
    }

    pid_t pid_ = -1;
    FILE* out_ = nullptr;
    FILE* err_ = nullptr;
};

class VelkServiceTest : public testing::Test {
  protected:
    void SetUp() override { host_test::make_service_dir(); }

    // Starts the service and waits for it to say it can be reached.
    void start(const std::vector<std::string>& options = {}) {
        service_ = std::make_unique<ServiceProcess>(options);
        ASSERT_EQ(service_->next_err_line(), "velk-service: ready");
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
        strcpy(address.sun_path, host_test::service_path("velk").c_str());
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

    std::unique_ptr<ServiceProcess> service_;
};

TEST_F(VelkServiceTest, EachMessageIsOneLineOfValidJson) {
    start();
    // A quote, a backslash, a newline, é, an emoji, and a lone surrogate.
    const char16_t detail[] = {u'a',   u'"',   u'b',   u'\\',  u'\n',
                               0x00E9, 0xD83D, 0xDE00, 0xD800, u'x'};
    ASSERT_EQ(send(String16(kInterface), String16("TEST"), String16(detail, 10), -42), android::OK);
    EXPECT_EQ(service_->next_out_line(),
              "{\"feature\":\"TEST\",\"detail\":\"a\\\"b\\\\\\u000a\xC3\xA9\xF0\x9F\x98\x80"
              "\\ud800x\",\"value\":-42" +
                      expected_ids());
    ASSERT_EQ(send(String16(kInterface), String16("ABCD"), String16(), 9223372036854775807),
              android::OK);
    EXPECT_EQ(
            service_->next_out_line(),
            "{\"feature\":\"ABCD\",\"detail\":\"\",\"value\":9223372036854775807" + expected_ids());
}

TEST_F(VelkServiceTest, RefusesMalformedTransactionsAndKeepsServing) {
    start();
    ASSERT_EQ(send(String16("com.quendar.android.velk.aidl.IOther"), String16("TEST"),
                   String16("d"), 1),
              android::OK);
    EXPECT_EQ(service_->next_err_line(),
              "velk-service: refused transaction: wrong or missing interface token (1 so far)");

    ASSERT_TRUE(send_raw({0x01, 0x00, 0x00}));
    const std::string short_line = service_->next_err_line();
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
    EXPECT_EQ(service_->next_err_line(),
              "velk-service: refused transaction: detail cut short (3 so far)");

    // Not one-way.
    packet[4] = 0x00;
    ASSERT_TRUE(send_raw(packet));
    EXPECT_EQ(service_->next_err_line(),
              "velk-service: refused transaction: not one-way (4 so far)");

    ASSERT_EQ(send(String16(kInterface), String16("TEST"), String16("still here"), 7), android::OK);
    EXPECT_EQ(service_->next_out_line(),
              "{\"feature\":\"TEST\",\"detail\":\"still here\",\"value\":7" + expected_ids());

    EXPECT_EQ(service_->terminate(), 0);
    EXPECT_FALSE(host_test::exists(host_test::service_path("velk")));
    EXPECT_EQ(lookup(), nullptr);
}

TEST_F(VelkServiceTest, DropPrintsNothingForMessages) {
    start({"--drop"});
    ASSERT_EQ(send(String16(kInterface), String16("TEST"), String16("dropped"), 1), android::OK);
    // Handled in order: once this refusal shows, the message before it was handled too.
    ASSERT_EQ(send(String16("wrong"), String16("TEST"), String16("d"), 1), android::OK);
    EXPECT_EQ(service_->next_err_line(),
              "velk-service: refused transaction: wrong or missing interface token (1 so far)");
    EXPECT_EQ(service_->terminate(), 0);
    EXPECT_EQ(service_->rest_of_out(), "");
}

TEST_F(VelkServiceTest, ServesWithAnyStandardStreamClosed) {
    for (const int closed : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        SCOPED_TRACE("descriptor " + std::to_string(closed) + " closed");
        ServiceProcess service({}, closed);
        if (closed != STDERR_FILENO) {
            ASSERT_EQ(service.next_err_line(), "velk-service: ready");
        } else {
            // Nothing tells when it is ready: its name shows that it is.
            for (int tries = 0; tries < 2000 && lookup() == nullptr; ++tries) usleep(5000);
        }
        ASSERT_EQ(send(String16(kInterface), String16(("FD0" + std::to_string(closed)).c_str()),
                       String16("d"), closed),
                  android::OK);
        if (closed != STDOUT_FILENO) {
            EXPECT_EQ(service.next_out_line(), "{\"feature\":\"FD0" + std::to_string(closed) +
                                                       "\",\"detail\":\"d\",\"value\":" +
                                                       std::to_string(closed) + expected_ids());
        }
        EXPECT_EQ(service.terminate(), 0);
        EXPECT_FALSE(host_test::exists(host_test::service_path("velk")));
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
        ServiceProcess second({});
        EXPECT_EQ(second.next_err_line(),
                  "velk-service: cannot register \"velk\": another live service holds the name");
        EXPECT_EQ(second.exit_status(), 1);
        if (stopped) {
            ASSERT_EQ(kill(first, SIGCONT), 0);
        }
    }
    ASSERT_EQ(send(String16(kInterface), String16("ONE1"), String16("first"), 1), android::OK);
    EXPECT_EQ(service_->next_out_line(),
              "{\"feature\":\"ONE1\",\"detail\":\"first\",\"value\":1" + expected_ids());

    // Killed outright, it leaves its socket behind: the next service takes that over.
    ASSERT_EQ(kill(first, SIGKILL), 0);
    service_.reset();
    ASSERT_TRUE(host_test::exists(host_test::service_path("velk")));
    EXPECT_EQ(lookup(), nullptr) << "a dead service's socket is no service";
    start();
    ASSERT_EQ(send(String16(kInterface), String16("TWO2"), String16("second"), 2), android::OK);
    EXPECT_EQ(service_->next_out_line(),
              "{\"feature\":\"TWO2\",\"detail\":\"second\",\"value\":2" + expected_ids());
}

TEST_F(VelkServiceTest, NoOtherUserCanHoldItsNameBeforeItStarts) {
    // The lock file of an earlier build goes with the folder.
    host_test::remove_service_dir();
    host_test::make_service_dir();
    start();
    EXPECT_EQ(service_->terminate(), 0);
    const std::string lock = host_test::service_path(".velk.lock");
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
    ASSERT_EQ(lstat(host_test::service_path("velk").c_str(), &socket_status), 0);
    EXPECT_TRUE(S_ISSOCK(socket_status.st_mode));
    EXPECT_EQ(socket_status.st_mode & 07777, 0666U) << "any process of the device may call it";
    EXPECT_EQ(service_->terminate(), 0);

    // Whoever can write the service folder plants a link at the name, to a file of the victim.
    const std::string victim = host_test::service_dir() + "/../victim";
    ASSERT_EQ(close(open(victim.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600)), 0);
    ASSERT_EQ(symlink(victim.c_str(), host_test::service_path("velk").c_str()), 0);
    ServiceProcess planted({});
    EXPECT_EQ(planted.next_err_line(),
              "velk-service: cannot register \"velk\": another live service holds the name");
    EXPECT_EQ(planted.exit_status(), 1);
    struct stat victim_status = {};
    ASSERT_EQ(stat(victim.c_str(), &victim_status), 0);
    EXPECT_EQ(victim_status.st_mode & 07777, 0600U) << "the victim's mode is untouched";
    unlink(host_test::service_path("velk").c_str());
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
    for (int i = 0; i < accepted; ++i) {
        const std::string line = service_->next_out_line();
        ASSERT_EQ(line,
                  "{\"feature\":\"STOP\",\"detail\":\"queued while the service is "
                  "stopped\",\"value\":" +
                          std::to_string(i) + expected_ids());
    }
    EXPECT_EQ(service_->terminate(), 0);
    EXPECT_EQ(service_->rest_of_out(), "");
}

TEST_F(VelkServiceTest, NeedsTheServiceManager) {
    host_test::remove_service_dir();
    ServiceProcess service({});
    EXPECT_NE(service.next_err_line().find("no service manager"), std::string::npos);
    host_test::make_service_dir();
}

}  // namespace
