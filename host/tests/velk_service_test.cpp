// velk-service as a process: what it prints for messages, what it refuses, how it stops.
#include <binder/IServiceManager.h>
#include <binder/Parcel.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "device_root.h"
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
    explicit ServiceProcess(const std::vector<std::string>& options) {
        const test::Spawned service = test::spawn_program("velk-service", options);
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

    static bool send_raw(const std::vector<uint8_t>& datagram) {
        const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        strcpy(address.sun_path, host_test::service_path("velk").c_str());
        const bool sent = sendto(fd, datagram.data(), datagram.size(), 0,
                                 reinterpret_cast<const sockaddr*>(&address),
                                 sizeof(address)) == static_cast<ssize_t>(datagram.size());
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
    std::vector<uint8_t> datagram = {0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00};
    datagram.insert(datagram.end(), cut.data(), cut.data() + cut.dataSize());
    ASSERT_TRUE(send_raw(datagram));
    EXPECT_EQ(service_->next_err_line(),
              "velk-service: refused transaction: detail cut short (3 so far)");

    // Not one-way.
    datagram[4] = 0x00;
    ASSERT_TRUE(send_raw(datagram));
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

TEST_F(VelkServiceTest, NeedsTheServiceManager) {
    host_test::remove_service_dir();
    ServiceProcess service({});
    EXPECT_NE(service.next_err_line().find("no service manager"), std::string::npos);
    host_test::make_service_dir();
}

}  // namespace
