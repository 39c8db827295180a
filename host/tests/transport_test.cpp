// The service manager and the driver of the host binder, within a process and across two.
#include <android/log.h>
#include <binder/Binder.h>
#include <binder/IPCThreadState.h>
#include <binder/IServiceManager.h>
#include <binder/Parcel.h>
#include <binder/ProcessState.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "fixture/device.h"
#include "fixture/pipes.h"
#include "fixture/program.h"
#include "helpers/child.h"
#include "helpers/files.h"
#include "host/test_hooks.h"

namespace {

using android::IBinder;
using android::Parcel;
using android::sp;
using android::String16;

// main looks for these flags before googletest starts. This binary executes itself with one of
// them plus a mode word, so a child begins as a new program in which nothing has opened the driver
// or made the process state yet.
constexpr char kFd0ChildFlag[] = "--fd0-child";
constexpr char kProcessStateChildFlag[] = "--process-state-child";

class TransportTest : public testing::Test {
  protected:
    void SetUp() override {
        test::reset_device();
        test::start_service_manager();
    }
    void TearDown() override {
        // TearDown also runs after an ASSERT has ended a test early, so no name is left for the
        // next test. A test that registers a new name must add it to this list. A name that is not
        // registered costs just an ignored NAME_NOT_FOUND.
        for (const char* name : {"local", "remote", "stale", "fd0", "late"}) {
            host::remove_service(String16(name));
        }
        // ServiceManagerFollowsTheServiceFolder ends with the manager stopped.
        test::start_service_manager();
    }
};

// Keeps the last transaction, each one overwriting the one before. There is no lock, so read the
// fields when no transaction can be under way.
class RecordingBinder : public android::BBinder {
  public:
    uint32_t code = 0;
    uint32_t flags = 0;
    std::vector<uint8_t> bytes;

  protected:
    android::status_t onTransact(uint32_t code_, const Parcel& data, Parcel* /*reply*/,
                                 uint32_t flags_) override {
        code = code_;
        flags = flags_;
        // The parcel is lent for the length of the call, so its bytes are copied out.
        bytes.assign(data.data(), data.data() + data.dataSize());
        return android::OK;
    }
};

// Turns the test-only switch on for one scope.
class EmptyServiceManagerWhileNoneRuns {
  public:
    // The destructor sets the switch to false rather than to what it was, so these scopes must not
    // be nested: the end of an inner one would switch it off for the outer one too. A copy would
    // do the same, hence the deleted copies.
    EmptyServiceManagerWhileNoneRuns() { host::set_empty_service_manager_while_none_runs(true); }
    ~EmptyServiceManagerWhileNoneRuns() { host::set_empty_service_manager_while_none_runs(false); }
    EmptyServiceManagerWhileNoneRuns(const EmptyServiceManagerWhileNoneRuns&) = delete;
    EmptyServiceManagerWhileNoneRuns& operator=(const EmptyServiceManagerWhileNoneRuns&) = delete;
};

TEST_F(TransportTest, ServiceManagerFollowsTheServiceFolder) {
    // Without the switch, defaultServiceManager() would wait while no manager runs, as the next
    // test shows, and the thread that waits here is the one that has to start it again.
    const EmptyServiceManagerWhileNoneRuns empty;
    test::stop_service_manager();
    EXPECT_EQ(android::defaultServiceManager(), nullptr);
    test::start_service_manager();
    EXPECT_NE(android::defaultServiceManager(), nullptr) << "a missing folder is not remembered";
    test::stop_service_manager();
    EXPECT_EQ(android::defaultServiceManager(), nullptr) << "nor a present one";
}

TEST_F(TransportTest, DefaultServiceManagerWaitsWhileNoneRuns) {
    test::stop_service_manager();
    const std::string outcome = test::in_child([] {
        enum { kWaiting, kFound, kEmpty };
        std::atomic<int> answer{kWaiting};
        std::thread asker(
                [&] { answer = android::defaultServiceManager() != nullptr ? kFound : kEmpty; });
        // Past the pause between two tries, so that it has asked more than once.
        for (int i = 0; i < 25 && answer.load() == kWaiting; ++i) usleep(100 * 1000);
        // Read before the manager starts, or the asker could answer in between. Up to 25 pauses of
        // 100 ms, 2.5 s, have passed; an asker that came back early ended the loop, and shows as
        // "found" or "empty".
        const int before = answer.load();
        test::start_service_manager();
        // The second load of the answer needs this join, which ends when the asker has its result.
        asker.join();
        // Indexed by the enum above, so the order of the two must stay the same.
        const char* const names[] = {"waiting", "found", "empty"};
        return std::string("without one: ") + names[before] +
               "; once it runs: " + names[answer.load()];
    });
    EXPECT_EQ(outcome, "without one: waiting; once it runs: found");
}

TEST_F(TransportTest, InProcessServiceIsTheRegisteredObject) {
    const sp<android::IServiceManager> manager = android::defaultServiceManager();
    ASSERT_NE(manager, nullptr);
    const sp<RecordingBinder> service = new RecordingBinder();
    ASSERT_EQ(manager->addService(String16("local"), service), android::OK);
    EXPECT_TRUE(test::file_exists(test::service_path("local"))) << "reachable by others";

    // The counter runs for the whole process and other tests add to it, so the difference is what
    // counts.
    const uint64_t lookups = host::service_lookups();
    const sp<IBinder> first = manager->checkService(String16("local"));
    const sp<IBinder> second = manager->getService(String16("local"));
    EXPECT_EQ(first, service);
    EXPECT_EQ(second, service);
    EXPECT_EQ(host::service_lookups(), lookups + 2);
    // Above 0 and not merely open: a driver on descriptor 0 makes lookups fail, as fd0_child
    // checks.
    EXPECT_GT(host::binder_driver_fd(), 0);

    Parcel data;
    data.writeInt32(5);
    EXPECT_EQ(first->transact(IBinder::FIRST_CALL_TRANSACTION, data, nullptr, IBinder::FLAG_ONEWAY),
              android::OK);
    // Although the call is one-way, an object in this process has handled it by the time transact
    // returns, so nothing needs to wait here. The int32 5 is four bytes, lowest first.
    EXPECT_EQ(service->bytes, (std::vector<uint8_t>{5, 0, 0, 0}));

    ASSERT_EQ(host::remove_service(String16("local")), android::OK);
    EXPECT_FALSE(test::file_exists(test::service_path("local")));
    EXPECT_EQ(manager->checkService(String16("local")), nullptr);
    EXPECT_EQ(host::remove_service(String16("local")), android::NAME_NOT_FOUND);
}

TEST_F(TransportTest, GetServiceWaitsForTheServiceAndCheckServiceDoesNot) {
    const sp<android::IServiceManager> manager = android::defaultServiceManager();
    ASSERT_NE(manager, nullptr);
    uint64_t lookups = host::service_lookups();
    EXPECT_EQ(manager->checkService(String16("late")), nullptr);
    EXPECT_EQ(host::service_lookups() - lookups, 1U) << "asked once, answered at once";

    const sp<RecordingBinder> service = new RecordingBinder();
    std::thread registrar([&] {
        usleep(300 * 1000);
        manager->addService(String16("late"), service);
    });
    // Taken again, so that the single lookup by checkService above does not count towards the ones
    // made while waiting.
    lookups = host::service_lookups();
    const sp<IBinder> found = manager->getService(String16("late"));
    // The thread uses locals of this test by reference, so it is joined before anything can leave
    // the scope.
    registrar.join();
    EXPECT_EQ(found, service);
    // At least one miss and the hit. How many misses fit into the 300 ms depends on the pause
    // between tries, so there is no exact count.
    EXPECT_GT(host::service_lookups() - lookups, 1U) << "asked again until it was there";
    host::remove_service(String16("late"));
}

TEST_F(TransportTest, UnknownAndStaleNamesAreEmpty) {
    const sp<android::IServiceManager> manager = android::defaultServiceManager();
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(manager->checkService(String16("nobody")), nullptr);
    EXPECT_EQ(manager->checkService(String16("../binder/nobody")), nullptr);

    // What a service that died leaves behind: a socket file nobody reads.
    {
        const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        strcpy(address.sun_path, test::service_path("stale").c_str());
        ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
        // Closing a bound Unix socket does not remove its file; that takes an unlink.
        close(fd);
    }
    ASSERT_TRUE(test::file_exists(test::service_path("stale")));
    EXPECT_EQ(manager->checkService(String16("stale")), nullptr);
    EXPECT_EQ(manager->addService(String16("stale"), new RecordingBinder()), android::OK)
            << "a stale socket gives way";
}

// What the serving child saw, sent back to the test through a pipe.
struct Seen {
    uint32_t code;
    uint32_t flags;
    uid_t uid;
    pid_t pid;
    // The parcel's whole size, even when it is more than the 64 bytes kept below. The test
    // compares |size| bytes, so its parcel must fit into them.
    uint32_t size;
    uint8_t bytes[64];
};

// Serves a single transaction: it reports what it saw, then stops the thread pool, which lets
// joinThreadPool in the child return and the child exit with 0.
class ReportingBinder : public android::BBinder {
  public:
    explicit ReportingBinder(int report_fd) : report_fd_(report_fd) {}

  protected:
    android::status_t onTransact(uint32_t code, const Parcel& data, Parcel* /*reply*/,
                                 uint32_t flags) override {
        Seen seen = {};
        seen.code = code;
        seen.flags = flags;
        // The caller's identity belongs to the transaction that this thread is handling, so it has
        // to be asked for in here.
        seen.uid = android::IPCThreadState::self()->getCallingUid();
        seen.pid = android::IPCThreadState::self()->getCallingPid();
        seen.size = static_cast<uint32_t>(data.dataSize());
        memcpy(seen.bytes, data.data(), std::min(data.dataSize(), sizeof(seen.bytes)));
        // The struct can cross as raw bytes, since both ends are the same program, forked. Its 84
        // bytes are far below PIPE_BUF, so they arrive in one piece. A failed write shows in the
        // test as a report that never comes.
        const ssize_t written = write(report_fd_, &seen, sizeof(seen));
        (void)written;
        host::stop_thread_pool();
        return android::OK;
    }

  private:
    const int report_fd_;
};

// Loops because a read may return less than was asked for. End of file or an error gives false,
// and the buffer may then be partly filled.
bool read_all(int fd, void* buffer, size_t size) {
    auto* at = static_cast<uint8_t*>(buffer);
    while (size > 0) {
        const ssize_t got = read(fd, at, size);
        if (got <= 0) return false;
        at += got;
        size -= static_cast<size_t>(got);
    }
    return true;
}

TEST_F(TransportTest, OneWayTransactionReachesAnotherProcessWithTheCallerIdentity) {
    int ready[2];
    int report[2];
    ASSERT_TRUE(test::open_pipe_pair(ready, report));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(ready[0]);
        close(report[0]);
        const sp<android::IServiceManager> manager = android::defaultServiceManager();
        if (manager == nullptr ||
            manager->addService(String16("remote"), new ReportingBinder(report[1])) !=
                    android::OK) {
            // _exit and not exit: the forked child must not run the exit handlers or flush the
            // output buffers that it inherited from the test.
            _exit(1);
        }
        const char byte = 'R';
        // Sent after addService has succeeded, so the parent's lookup cannot come too early.
        if (write(ready[1], &byte, 1) != 1) _exit(2);
        android::IPCThreadState::self()->joinThreadPool();
        _exit(0);
    }
    // With its own copies of the write ends open, the parent would see no end of file and would
    // hang in read_all if the child ended without writing.
    close(ready[1]);
    close(report[1]);
    char byte = 0;
    ASSERT_TRUE(read_all(ready[0], &byte, 1)) << "the child could not register";

    const sp<IBinder> remote = android::defaultServiceManager()->checkService(String16("remote"));
    ASSERT_NE(remote, nullptr);
    // The service lives in another process, so this is a proxy and has no local object to give.
    EXPECT_EQ(remote->queryLocalInterface(String16("anything")), nullptr);
    Parcel data;
    data.writeInterfaceToken(String16("t"));
    data.writeString16(String16("h\xC3\xA9"));
    data.writeInt64(-42);
    // This call must be refused before it reaches the child: the child serves one transaction, and
    // would report flags 0 and stop.
    EXPECT_EQ(remote->transact(IBinder::FIRST_CALL_TRANSACTION, data, nullptr, 0),
              android::INVALID_OPERATION)
            << "only one-way calls cross";
    EXPECT_EQ(
            remote->transact(IBinder::FIRST_CALL_TRANSACTION, data, nullptr, IBinder::FLAG_ONEWAY),
            android::OK);

    Seen seen = {};
    ASSERT_TRUE(read_all(report[0], &seen, sizeof(seen))) << "the child saw nothing";
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    close(ready[0]);
    close(report[0]);

    EXPECT_EQ(seen.code, static_cast<uint32_t>(IBinder::FIRST_CALL_TRANSACTION));
    EXPECT_EQ(seen.flags, static_cast<uint32_t>(IBinder::FLAG_ONEWAY));
    EXPECT_EQ(seen.uid, getuid());
    EXPECT_EQ(seen.pid, getpid());
    // An ASSERT, because the next comparison takes this size as the length to read from
    // |seen.bytes|.
    ASSERT_EQ(seen.size, data.dataSize());
    EXPECT_EQ(std::vector<uint8_t>(seen.bytes, seen.bytes + seen.size),
              std::vector<uint8_t>(data.data(), data.data() + data.dataSize()));

    // The child is gone; its socket file is still there, but nobody reads it.
    EXPECT_EQ(
            remote->transact(IBinder::FIRST_CALL_TRANSACTION, data, nullptr, IBinder::FLAG_ONEWAY),
            android::DEAD_OBJECT);
    unlink(test::service_path("remote").c_str());
}

// Run as a fresh process (exec'd by the test below), so that the driver is opened here for the
// first time. Exits 0 when the lookup of "fd0" behaved as |fd0_closed| says it must.
int fd0_child(bool fd0_closed) {
    // Checks that the descriptor came through exec as the parent meant it to. Each failed check
    // has an exit code of its own, which the test prints.
    const bool closed_now = fcntl(0, F_GETFD) == -1 && errno == EBADF;
    if (closed_now != fd0_closed) return 10;
    if (host::binder_driver_fd() != -1) return 11;
    const sp<android::IServiceManager> manager = android::defaultServiceManager();
    if (manager == nullptr) return 12;
    const sp<IBinder> found = manager->checkService(String16("fd0"));
    if (host::service_lookups() != 1) return 13;
    if (fd0_closed) {
        // A newly opened file gets the lowest free number, so with 0 closed the driver lands on 0.
        // That counts as a failed open, and the lookup finds nothing.
        if (host::binder_driver_fd() != 0) return 14;
        if (found != nullptr) return 15;
    } else {
        if (host::binder_driver_fd() <= 0) return 16;
        if (found == nullptr) return 17;
    }
    return 0;
}

// Run as a fresh process, with its standard output on a pipe, where it writes its log lines:
// makes the process state, with a descriptor free for the driver or, for |starved|, none.
int process_state_child(bool starved) {
    if (android::ProcessState::selfOrNull() != nullptr) return 10;
    // The log file would need a descriptor too.
    host::set_log_sink(
            [](int priority, const char* tag, const char* text, void*) {
                // A fatal line from ProcessState, for example, starts with "7/ProcessState: ".
                const std::string line = std::to_string(priority) + "/" + tag + ": " + text + "\n";
                // Written straight to the descriptor: a line held in a stdio buffer could be lost
                // when the process aborts.
                const ssize_t ignored = write(STDOUT_FILENO, line.data(), line.size());
                (void)ignored;
            },
            nullptr);
    if (starved) {
        // New descriptors must be below the soft limit. With 0, 1 and 2 open, the lowest free is
        // 3; a limit of 3 leaves no number to give out, while those already open go on working.
        int lowest_free = 0;
        while (fcntl(lowest_free, F_GETFD) != -1) ++lowest_free;
        rlimit limit;
        if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 11;
        limit.rlim_cur = static_cast<rlim_t>(lowest_free);
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return 12;
    }
    // When starved, the process is expected to die in this call; the checks after it are for the
    // other case.
    const sp<android::ProcessState> made = android::ProcessState::self();
    if (made == nullptr || android::ProcessState::selfOrNull() != made) return 13;
    if (android::ProcessState::self() != made) return 14;
    if (host::binder_driver_fd() <= 0) return 15;
    return 0;
}

// What the child of process_state_child logged, and how it ended. Its standard error is left
// alone: an emulator reports a signal there.
std::string run_process_state_child(bool starved) {
    char self[4096];
    const ssize_t size = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (size <= 0) return "no /proc/self/exe";
    // readlink does not terminate what it writes, hence the byte kept back above.
    self[size] = '\0';
    int log_pipe[2];
    // Close-on-exec drops both pipe ends in the new program, while the copy that dup2 makes on
    // standard output lacks the flag and stays.
    if (pipe2(log_pipe, O_CLOEXEC) != 0) return "no pipe";
    const pid_t child = fork();
    if (child < 0) return "no fork";
    if (child == 0) {
        dup2(log_pipe[1], STDOUT_FILENO);
        test::exec_program(self, {kProcessStateChildFlag, starved ? "starved" : "free"});
        _exit(127);
    }
    // Otherwise the loop below would not see the end of file when the child ends.
    close(log_pipe[1]);
    std::string logged;
    char chunk[512];
    for (ssize_t n; (n = read(log_pipe[0], chunk, sizeof(chunk))) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        logged.append(chunk, static_cast<size_t>(n));
    }
    close(log_pipe[0]);
    int status = 0;
    // Waited for after the pipe has been read to its end: a child blocked on a full pipe could not
    // exit.
    if (waitpid(child, &status, 0) != child) return "no status";
    if (WIFSIGNALED(status)) return logged + "killed by " + strsignal(WTERMSIG(status));
    return logged + "exit " + std::to_string(WEXITSTATUS(status));
}

TEST_F(TransportTest, ProcessStateEndsTheProcessWhenTheDriverCannotBeOpened) {
    const struct {
        bool starved;
        std::string outcome;
    } cases[] = {
            {false, "exit 0"},
            {true, std::to_string(ANDROID_LOG_FATAL) +
                           "/ProcessState: Binder driver could not be opened.  Terminating.\n"
                           "killed by " +
                           strsignal(SIGABRT)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run_process_state_child(c.starved), c.outcome)
                << (c.starved ? "no descriptor free" : "a descriptor free");
    }
}

// Returns the child's exit code: 0, one of the codes of fd0_child, or 127 when exec failed. -1
// means that it did not start or did not exit normally.
int run_fd0_child(bool close_fd0) {
    char self[4096];
    const ssize_t size = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (size <= 0) return -1;
    self[size] = '\0';
    const pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
        // Closed between fork and exec, so the test process keeps its own descriptor 0.
        if (close_fd0) close(0);
        const char* const mode = close_fd0 ? "closed" : "open";
        test::exec_program(self, {kFd0ChildFlag, mode});
        test::exit_unstarted(127, self, std::string("exec: ") + strerror(errno));
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

TEST_F(TransportTest, DriverOnDescriptor0FailsEveryLookup) {
    const sp<android::IServiceManager> manager = android::defaultServiceManager();
    ASSERT_NE(manager, nullptr);
    ASSERT_EQ(manager->addService(String16("fd0"), new RecordingBinder()), android::OK);
    // The open case comes first as a control: it shows that another process can find the name, so
    // the empty result below is due to descriptor 0.
    EXPECT_EQ(run_fd0_child(false), 0) << "with descriptor 0 open, the service is found";
    EXPECT_EQ(run_fd0_child(true), 0) << "with it closed, the driver lands there and fails";
}

}  // namespace

int main(int argc, char** argv) {
    // Handled before googletest is set up, so a child runs its checks alone and its return value
    // becomes the exit code that the test reads.
    if (argc == 3 && strcmp(argv[1], kFd0ChildFlag) == 0) {
        return fd0_child(strcmp(argv[2], "closed") == 0);
    }
    if (argc == 3 && strcmp(argv[1], kProcessStateChildFlag) == 0) {
        return process_state_child(strcmp(argv[2], "starved") == 0);
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
