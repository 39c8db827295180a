// velk-service as a process: what it prints for messages, what it refuses, how it stops.
#include <binder/IServiceManager.h>
#include <binder/Parcel.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fixture/device.h"
#include "fixture/holding_process.h"
#include "fixture/lock_holder.h"
#include "fixture/program.h"
#include "fixture/service_process.h"
#include "helpers/files.h"

namespace {

using android::IBinder;
using android::Parcel;
using android::sp;
using android::String16;

constexpr char kInterface[] = "com.quendar.android.velk.aidl.IVelkService";

sp<IBinder> lookup() {
    const sp<android::IServiceManager> manager = android::defaultServiceManager();
    return manager != nullptr ? manager->checkService(String16("velk")) : nullptr;
}

// One message through this process's connection to the service.
android::status_t send_through(const sp<IBinder>& binder, const String16& interface,
                               const String16& feature, const String16& detail, int64_t value) {
    Parcel data;
    data.writeInterfaceToken(interface);
    data.writeString16(feature);
    data.writeString16(detail);
    data.writeInt64(value);
    return binder->transact(IBinder::FIRST_CALL_TRANSACTION, data, nullptr, IBinder::FLAG_ONEWAY);
}

android::status_t send(const String16& interface, const String16& feature, const String16& detail,
                       int64_t value) {
    const sp<IBinder> binder = lookup();
    if (binder == nullptr) return android::NAME_NOT_FOUND;
    return send_through(binder, interface, feature, detail, value);
}

// The line of a message with detail "d" from process |pid| of this user.
std::string line_from(pid_t pid, const char* feature, int64_t value) {
    return std::string("{\"feature\":\"") + feature +
           "\",\"detail\":\"d\",\"value\":" + std::to_string(value) +
           ",\"uid\":" + std::to_string(getuid()) + ",\"pid\":" + std::to_string(pid) + "}";
}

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

    // A connection of its own to the service, or -1.
    static int connect_raw() {
        const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        if (fd < 0) return -1;
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        strcpy(address.sun_path, test::service_path("velk").c_str());
        if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
            close(fd);
            return -1;
        }
        return fd;
    }

    // One packet on a connection of its own, as a sender that does not speak the protocol.
    static bool send_raw(const std::vector<uint8_t>& packet) {
        const int fd = connect_raw();
        if (fd < 0) return false;
        const bool sent =
                ::send(fd, packet.data(), packet.size(), 0) == static_cast<ssize_t>(packet.size());
        close(fd);
        return sent;
    }

    // Transaction 1 of a well-formed message, as a packet of the transport.
    static std::vector<uint8_t> message_packet(const char* feature, const char* detail,
                                               int64_t value) {
        Parcel data;
        data.writeInterfaceToken(String16(kInterface));
        data.writeString16(String16(feature));
        data.writeString16(String16(detail));
        data.writeInt64(value);
        std::vector<uint8_t> packet = {0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00};
        packet.insert(packet.end(), data.data(), data.data() + data.dataSize());
        return packet;
    }

    std::string expected_ids() const {
        return ",\"uid\":" + std::to_string(getuid()) + ",\"pid\":" + std::to_string(getpid()) +
               "}";
    }

    std::string expected_line(const char* feature, const char* detail, int64_t value) const {
        return std::string("{\"feature\":\"") + feature + "\",\"detail\":\"" + detail +
               "\",\"value\":" + std::to_string(value) + expected_ids();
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

// The CPU time that process |pid| has spent so far, in clock ticks; -1 when unknown.
long cpu_ticks(pid_t pid) {
    FILE* const file = fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "re");
    if (file == nullptr) return -1;
    char stat[1024] = {};
    const size_t size = fread(stat, 1, sizeof(stat) - 1, file);
    fclose(file);
    // The name may hold anything but ends at the last ')'; utime and stime are the 12th and
    // 13th fields after it.
    const char* at = strrchr(stat, ')');
    if (size == 0 || at == nullptr) return -1;
    unsigned long utime = 0, stime = 0;
    if (sscanf(at + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) !=
        2) {
        return -1;
    }
    return static_cast<long>(utime + stime);
}

// Connections that nobody sends on, closed when it goes.
class IdleConnections {
  public:
    ~IdleConnections() { close_all(); }
    void add(int fd) { fds_.push_back(fd); }
    void close_all() {
        for (const int fd : fds_) close(fd);
        fds_.clear();
    }

  private:
    std::vector<int> fds_;
};

TEST_F(VelkServiceTest, IdleConnectionsPastItsDescriptorLimitNeitherSpinNorStallIt) {
    test::ServiceProcess service;
    ASSERT_TRUE(service.ready()) << service.errors();
    // This process's link, accepted while descriptors are still to be had.
    ASSERT_EQ(send(String16(kInterface), String16("LINK"), String16("before"), 1), android::OK);
    ASSERT_EQ(service.wait_for_lines(1).size(), 1U);

    // Room for a few more connections; many more come, and stay idle.
    const rlim_t few = service.open_descriptors() + 8;
    const rlimit limit = {few, few};
    ASSERT_EQ(prlimit(service.pid(), RLIMIT_NOFILE, &limit, nullptr), 0);
    IdleConnections idle;
    for (int i = 0; i < 32; ++i) {
        const int fd = connect_raw();
        ASSERT_GE(fd, 0) << "connection " << i;
        idle.add(fd);
    }
    // And a sender behind them, which the service cannot accept yet.
    ASSERT_TRUE(send_raw(message_packet("WAIT", "behind the idle ones", 2)));

    const long before = cpu_ticks(service.pid());
    sleep(1);
    const long spent = cpu_ticks(service.pid()) - before;
    ASSERT_GE(before, 0);
    // A service that spins on its listener spends about sysconf(_SC_CLK_TCK) = 100 here.
    EXPECT_LT(spent, 10) << "clock ticks in a second";

    // A sender already connected is still heard.
    ASSERT_EQ(send(String16(kInterface), String16("LINK"), String16("after"), 3), android::OK);
    std::vector<std::string> lines = service.wait_for_lines(2);
    ASSERT_EQ(lines.size(), 2U);
    EXPECT_EQ(lines[1], expected_line("LINK", "after", 3));

    // Once descriptors are free again, the waiting one is accepted.
    idle.close_all();
    lines = service.wait_for_lines(3);
    ASSERT_EQ(lines.size(), 3U);
    EXPECT_EQ(lines[2], expected_line("WAIT", "behind the idle ones", 2));
    EXPECT_EQ(service.stop(), 0);
    EXPECT_EQ(service.errors().find("refused"), std::string::npos) << service.errors();
}

TEST_F(VelkServiceTest, OnSigtermItPrintsEveryMessageAlreadyTakenThenEnds) {
    test::ServiceProcess service;
    ASSERT_TRUE(service.ready()) << service.errors();
    // Nobody reads its output for now: once the pipe is full it waits inside a write, and
    // what comes meanwhile waits in the queue, until the queue is full too.
    const std::string detail(600, 'd');
    std::vector<std::string> expected;
    for (int64_t i = 0;; ++i) {
        const android::status_t status =
                send(String16(kInterface), String16("TOOK"), String16(detail.c_str()), i);
        if (status != android::OK) {
            ASSERT_EQ(status, android::FAILED_TRANSACTION);
            break;
        }
        expected.push_back(expected_line("TOOK", detail.c_str(), i));
        ASSERT_LT(i, 100000) << "the queue never filled";
    }
    // Callers that it has not accepted yet.
    for (int64_t i = 0; i < 3; ++i) {
        ASSERT_TRUE(send_raw(message_packet("WAIT", "not accepted yet", i)));
        expected.push_back(expected_line("WAIT", "not accepted yet", i));
    }

    ASSERT_EQ(kill(service.pid(), SIGTERM), 0);
    // Read as it writes: the write it was inside goes on, whole, and so does everything after.
    service.wait_for_lines(expected.size());
    EXPECT_EQ(service.stop(), 0);
    std::vector<std::string> lines = service.wait_for_lines(expected.size());
    std::sort(lines.begin(), lines.end());
    std::sort(expected.begin(), expected.end());
    std::vector<std::string> lost;
    std::set_difference(expected.begin(), expected.end(), lines.begin(), lines.end(),
                        std::back_inserter(lost));
    EXPECT_TRUE(lost.empty()) << lost.size() << " of " << expected.size() << " lost, among them "
                              << lost.front();
    EXPECT_EQ(lines.size(), expected.size());
    EXPECT_EQ(service.errors().find("refused"), std::string::npos) << service.errors();
}

// The lowest descriptor number that process |pid| does not use: with that as its limit, it
// can open nothing more. 0 when unknown.
rlim_t lowest_free_descriptor(pid_t pid) {
    std::vector<int> used;
    if (DIR* const dir = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
        while (const dirent* const entry = readdir(dir)) {
            if (entry->d_name[0] != '.') used.push_back(atoi(entry->d_name));
        }
        closedir(dir);
    }
    std::sort(used.begin(), used.end());
    int free = 0;
    for (const int fd : used) {
        if (fd != free) break;
        ++free;
    }
    return static_cast<rlim_t>(free);
}

// The first few of |lines|, for a failure.
std::string first_lines(const std::vector<std::string>& lines) {
    std::string text;
    for (size_t i = 0; i < lines.size() && i < 3; ++i) text += "\n  " + lines[i];
    return text;
}

// What the service printed is exactly what returned 0: nothing lost, nothing extra.
void expect_printed_exactly(std::vector<std::string> printed, std::vector<std::string> expected) {
    std::sort(printed.begin(), printed.end());
    std::sort(expected.begin(), expected.end());
    std::vector<std::string> lost, extra;
    std::set_difference(expected.begin(), expected.end(), printed.begin(), printed.end(),
                        std::back_inserter(lost));
    std::set_difference(printed.begin(), printed.end(), expected.begin(), expected.end(),
                        std::back_inserter(extra));
    EXPECT_TRUE(lost.empty()) << lost.size() << " of " << expected.size()
                              << " sends that returned 0 not printed, among them"
                              << first_lines(lost);
    EXPECT_TRUE(extra.empty()) << extra.size()
                               << " printed that no send returned 0 for:" << first_lines(extra);
}

// A process of its own that sends once and ends, as the front end does. Its pid when the send
// returned 0, else -1.
pid_t send_once_from_child(const char* feature, int64_t value) {
    const pid_t sender = fork();
    if (sender < 0) return -1;
    if (sender == 0) {
        _exit(send(String16(kInterface), String16(feature), String16("d"), value) == android::OK
                      ? 0
                      : 1);
    }
    int status = 0;
    while (waitpid(sender, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? sender : -1;
}

// Processes that each keep sending through their one connection, as a busy caller does, until
// a send says that the service is gone. Each sends as value the number of its sends that
// returned 0 so far, so that what the service printed of it must be exactly 0 to that number
// less one.
class KeepSending {
  public:
    static constexpr char kFeature[] = "KEEP";

    // Forks |senders| of them; each says so once |zeros| of its sends returned 0.
    KeepSending(int senders, int64_t zeros) {
        for (int i = 0; i < senders; ++i) {
            int report[2];
            if (pipe2(report, O_CLOEXEC) != 0) return;
            const pid_t pid = fork();
            if (pid == 0) {
                close(report[0]);
                send_until_gone(report[1], zeros);
            }
            close(report[1]);
            if (pid < 0) {
                close(report[0]);
                return;
            }
            senders_.push_back({pid, report[0], {}, false});
        }
    }
    ~KeepSending() {
        for (const Sender& sender : senders_) {
            if (!sender.reaped && kill(sender.pid, SIGKILL) == 0) {
                while (waitpid(sender.pid, nullptr, 0) < 0 && errno == EINTR) {
                }
            }
            close(sender.report);
        }
    }
    KeepSending(const KeepSending&) = delete;
    KeepSending& operator=(const KeepSending&) = delete;

    size_t size() const { return senders_.size(); }

    // Waits until each had its zeros and goes on sending; false when one ended instead, or after
    // 20 s.
    bool each_sending() {
        for (Sender& sender : senders_) {
            if (!next_report(&sender) || sender.last.ended != 0) return false;
        }
        return true;
    }

    // Waits until each has ended, told that the service is gone; false after 20 s.
    bool each_ended() {
        for (Sender& sender : senders_) {
            while (sender.last.ended == 0) {
                if (!next_report(&sender)) return false;
            }
            while (waitpid(sender.pid, nullptr, 0) < 0 && errno == EINTR) {
            }
            sender.reaped = true;
        }
        return true;
    }

    // Once they ended: the line of each send that returned 0.
    std::vector<std::string> expected_lines() const {
        std::vector<std::string> lines;
        for (const Sender& sender : senders_) {
            for (int64_t value = 0; value < sender.last.zeros; ++value) {
                lines.push_back(line_from(sender.pid, kFeature, value));
            }
        }
        return lines;
    }

    // How each ended, for a failure: its zeros and the status of its last send.
    std::string endings() const {
        std::string text;
        for (const Sender& sender : senders_) {
            text += "\n  sender " + std::to_string(sender.pid) + ": " +
                    std::to_string(sender.last.zeros) + " zeros, " +
                    (sender.last.ended != 0 ? "ended with " + std::to_string(sender.last.status)
                                            : std::string("still sending"));
        }
        return text;
    }

    // Whether each was last told that the service is gone.
    bool each_told_dead() const {
        return std::all_of(senders_.begin(), senders_.end(), [](const Sender& sender) {
            return sender.last.ended != 0 && sender.last.status == android::DEAD_OBJECT;
        });
    }

  private:
    struct Report {
        int64_t zeros;
        int32_t status;
        int32_t ended;  // 0 while it goes on sending
    };
    struct Sender {
        pid_t pid;
        int report;
        Report last;
        bool reaped;
    };

    [[noreturn]] static void send_until_gone(int report, int64_t told_at) {
        const sp<IBinder> binder = lookup();
        Report state = {0, android::NAME_NOT_FOUND, 1};
        while (binder != nullptr) {
            state.status = send_through(binder, String16(kInterface), String16(kFeature),
                                        String16("d"), state.zeros);
            if (state.status == android::OK) {
                if (++state.zeros == told_at) {
                    const Report sending = {state.zeros, android::OK, 0};
                    if (write(report, &sending, sizeof(sending)) != sizeof(sending)) _exit(1);
                }
                continue;
            }
            // Its queue is full: room comes as the service reads.
            if (state.status != android::FAILED_TRANSACTION) break;
            usleep(100);
        }
        _exit(write(report, &state, sizeof(state)) == sizeof(state) ? 0 : 1);
    }

    static bool next_report(Sender* sender) {
        pollfd ready = {sender->report, POLLIN, 0};
        if (poll(&ready, 1, 20000) != 1) return false;
        Report report = {};
        if (read(sender->report, &report, sizeof(report)) != sizeof(report)) return false;
        sender->last = report;
        return true;
    }

    std::vector<Sender> senders_;
};

// Callers that it could not take in for want of a descriptor wait in its listener's backlog,
// and their sends returned 0: each is printed before it ends.
TEST_F(VelkServiceTest, OnSigtermAtItsDescriptorLimitItPrintsEverySendThatReturnedZero) {
    struct Case {
        const char* what;
        rlim_t limit;     // 0: no descriptor more than it holds already
        int other_users;  // idle connections of UID 1203, made before the senders come
    };
    const Case cases[] = {
            {"held at 64 by another user's idle connections", 64, 80},
            {"no descriptor beyond those it holds", 0, 0},
    };
    constexpr int kSenders = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::ServiceProcess service;
        ASSERT_TRUE(service.ready()) << service.errors();
        const rlim_t few = c.limit != 0 ? c.limit : lowest_free_descriptor(service.pid());
        ASSERT_GT(few, 2U);
        const rlimit limit = {few, few};
        ASSERT_EQ(prlimit(service.pid(), RLIMIT_NOFILE, &limit, nullptr), 0);
        // Another user's process that holds its connections, idle, until the case ends.
        const test::HoldingProcess idle(1203, [&c] {
            int connected = 0;
            while (connected < c.other_users && connect_raw() >= 0) ++connected;
            return connected == c.other_users;
        });
        ASSERT_TRUE(c.other_users == 0 || idle.holds());

        std::vector<std::string> expected;
        for (int i = 0; i < kSenders; ++i) {
            const pid_t sender = send_once_from_child("FULL", i);
            ASSERT_GT(sender, 0) << "sender " << i;
            expected.push_back(line_from(sender, "FULL", i));
        }
        EXPECT_EQ(service.output(), "") << "the senders were not left waiting";

        EXPECT_EQ(service.stop(), 0);
        std::vector<std::string> lines = service.wait_for_lines(expected.size());
        std::sort(lines.begin(), lines.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(lines, expected);
    }
}

// Whatever its limit, it either refuses to start, before anyone can reach it, or it serves:
// callers are printed while it runs, and every send that returned 0 before or across a SIGTERM
// is printed before it ends.
TEST_F(VelkServiceTest, AtEveryLowDescriptorLimitItServesOrRefusesToStart) {
    // Below 4 it cannot even be loaded. An abort at 4 leaves no core behind.
    const rlimit no_core = {0, 0};
    ASSERT_EQ(setrlimit(RLIMIT_CORE, &no_core), 0);
    int refused = 0;
    int served = 0;
    for (rlim_t limit = 4; limit <= 14; ++limit) {
        SCOPED_TRACE("descriptor limit " + std::to_string(limit));
        test::ServiceProcess service(test::DescriptorLimit{limit});
        if (!service.ready()) {
            EXPECT_NE(service.wait(), 0);
            const std::string errors = service.errors();
            EXPECT_EQ(errors.rfind("velk-service: ", 0), 0U) << errors;
            EXPECT_EQ(errors.find("ready"), std::string::npos) << errors;
            EXPECT_FALSE(test::file_exists(test::service_path("velk")))
                    << "a caller could have reached it";
            EXPECT_EQ(served, 0) << "refused with more descriptors than it once served with";
            ++refused;
            continue;
        }
        ++served;
        std::vector<std::string> expected;
        for (int i = 0; i < 3; ++i) {
            const pid_t sender = send_once_from_child("ONCE", i);
            ASSERT_GT(sender, 0) << "sender " << i;
            expected.push_back(line_from(sender, "ONCE", i));
        }
        EXPECT_EQ(service.wait_for_lines(expected.size()).size(), expected.size())
                << "not served while it runs";
        KeepSending senders(4, 100);
        ASSERT_EQ(senders.size(), 4U);
        ASSERT_TRUE(senders.each_sending()) << senders.endings();
        EXPECT_EQ(service.stop(), 0);
        ASSERT_TRUE(senders.each_ended()) << senders.endings();
        EXPECT_TRUE(senders.each_told_dead()) << senders.endings();
        const std::vector<std::string> keep = senders.expected_lines();
        expected.insert(expected.end(), keep.begin(), keep.end());
        expect_printed_exactly(service.wait_for_lines(expected.size()), expected);
    }
    EXPECT_GT(refused, 0) << "no limit low enough to refuse";
    EXPECT_GT(served, 0) << "no limit high enough to serve";
}

// With no descriptor free beyond what it holds, every caller waits at its listener until the
// drain takes it in, while it still sends: each must be shut out before its last read, or a
// send that lands after that read returns 0 and is lost as the connection closes.
TEST_F(VelkServiceTest, SendersKeptSendingAcrossSigtermAtItsLimitLoseNoZero) {
    test::ServiceProcess service;
    ASSERT_TRUE(service.ready()) << service.errors();
    const rlim_t few = lowest_free_descriptor(service.pid());
    ASSERT_GT(few, 2U);
    const rlimit limit = {few, few};
    ASSERT_EQ(prlimit(service.pid(), RLIMIT_NOFILE, &limit, nullptr), 0);

    KeepSending senders(8, 100);
    ASSERT_EQ(senders.size(), 8U);
    ASSERT_TRUE(senders.each_sending()) << senders.endings();
    EXPECT_EQ(service.output(), "") << "a sender was taken in beyond the limit";
    EXPECT_EQ(service.stop(), 0);
    ASSERT_TRUE(senders.each_ended()) << senders.endings();
    EXPECT_TRUE(senders.each_told_dead()) << senders.endings();
    const std::vector<std::string> expected = senders.expected_lines();
    expect_printed_exactly(service.wait_for_lines(expected.size()), expected);
}

TEST_F(VelkServiceTest, EverySigtermEndsIt) {
    for (int round = 0; round < 100; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        test::ServiceProcess service;
        ASSERT_TRUE(service.ready()) << service.errors();
        // At a moment of its own each round, up to 2 ms after it said it was ready, now and then
        // while a message arrives.
        if (round % 2 == 1) {
            ASSERT_EQ(send(String16(kInterface), String16("TERM"), String16("d"), round),
                      android::OK);
        }
        usleep(static_cast<useconds_t>(round % 20) * 100);
        // A SIGTERM that it lost would leave this waiting, and the test to its timeout.
        EXPECT_EQ(service.stop(), 0);
    }
}

// The folders that services of "velk" set their socket up in, now.
int private_folders() {
    int count = 0;
    if (DIR* const dir = opendir(test::device_path("binder").c_str())) {
        while (const dirent* const entry = readdir(dir)) {
            const std::string name = entry->d_name;
            count += name.size() == 12 && name.rfind(".velk.", 0) == 0;
        }
        closedir(dir);
    }
    return count;
}

// Waits until a folder is made in the folder that |watch| watches; false after 20 s.
bool folder_made(int watch) {
    alignas(inotify_event) char events[4096];
    for (;;) {
        pollfd ready = {watch, POLLIN, 0};
        if (poll(&ready, 1, 20000) != 1) return false;
        const ssize_t size = read(watch, events, sizeof(events));
        if (size <= 0) return false;
        for (const char* at = events; at < events + size;) {
            const auto* const event = reinterpret_cast<const inotify_event*>(at);
            if ((event->mask & IN_ISDIR) != 0) return true;
            at += sizeof(inotify_event) + event->len;
        }
    }
}

// Starts velk-service and kills it the moment it makes its folder, which now and then is
// before it is done with it. False when it made none.
bool kill_inside_its_registration(int watch) {
    const test::Spawned service = test::spawn_program("velk-service", {});
    if (service.pid <= 0) return false;
    const bool made = folder_made(watch);
    kill(service.pid, SIGKILL);
    waitpid(service.pid, nullptr, 0);
    close(service.out);
    close(service.err);
    return made;
}

TEST_F(VelkServiceTest, AServiceKilledWhileRegisteringLeavesNothingToTheNextOne) {
    const int watch = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    bool made = inotify_add_watch(watch, test::device_path("binder").c_str(), IN_CREATE) >= 0;
    // A few tries, until one leaves its folder behind.
    int tries = 0;
    for (; made && tries < 300 && private_folders() == 0; ++tries) {
        made = kill_inside_its_registration(watch);
    }
    close(watch);
    ASSERT_TRUE(made) << "a service made no folder";
    ASSERT_GT(private_folders(), 0) << "no service died inside its registration in " << tries;

    test::ServiceProcess next;
    ASSERT_TRUE(next.ready()) << next.errors();
    EXPECT_EQ(private_folders(), 0);
    EXPECT_EQ(next.stop(), 0);
}

TEST_F(VelkServiceTest, WaitsForTheServiceManager) {
    test::stop_service_manager();
    // Started once the service is on its way: a service that gave up at once would have ended
    // by then, never ready.
    std::thread manager([] {
        usleep(1500 * 1000);
        test::start_service_manager();
    });
    test::ServiceProcess service;
    manager.join();
    EXPECT_TRUE(service.ready()) << service.errors();
    EXPECT_EQ(service.stop(), 0) << service.errors();
}

}  // namespace
