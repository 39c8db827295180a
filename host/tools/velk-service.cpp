// velk-service: the framework service "velk" of the emulated device. Prints each message it
// receives as one JSON line on standard output; refusals go to standard error.
#include <binder/Binder.h>
#include <binder/IPCThreadState.h>
#include <binder/IServiceManager.h>
#include <binder/Parcel.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <unistd.h>
#include <utils/String16.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "host/logcat_format.h"
#include "host/test_hooks.h"
#include "velk_message.h"

namespace {

constexpr char kServiceName[] = "velk";

void print_usage(FILE* out) {
    fprintf(out,
            "usage: velk-service [--drop]\n"
            "Registers the service \"velk\" under %s/binder and prints each message as one\n"
            "JSON line: {\"feature\":...,\"detail\":...,\"value\":...,\"uid\":...,\"pid\":...}.\n"
            "Says \"velk-service: ready\" on standard error once it can be reached; without\n"
            "the descriptors to serve, it says why there and exits 1 instead. On SIGINT or\n"
            "SIGTERM it prints what its callers have already sent, then stops.\n"
            "  --drop  accept every message but print nothing for it\n",
            VELK_DEVICE_ROOT);
}

class VelkService : public android::BBinder {
  public:
    explicit VelkService(bool drop) : drop_(drop) {}

    void refuse(const char* why) {
        ++refused_;
        fprintf(stderr, "velk-service: refused transaction: %s (%llu so far)\n", why,
                static_cast<unsigned long long>(refused_));
        fflush(stderr);
    }

  protected:
    android::status_t onTransact(uint32_t code, const android::Parcel& data,
                                 android::Parcel* /*reply*/, uint32_t flags) override {
        const android::IPCThreadState* const caller = android::IPCThreadState::self();
        const velk_service::DecodedMessage message = velk_service::decode_message(
                code, flags, data, caller->getCallingUid(), caller->getCallingPid());
        if (message.refusal != nullptr) {
            refuse(message.refusal);
            return message.status;
        }
        if (drop_) return android::OK;
        fwrite(message.line.data(), 1, message.line.size(), stdout);
        fflush(stdout);
        return android::OK;
    }

  private:
    const bool drop_;
    uint64_t refused_ = 0;
};

void on_refused_transaction(const char* why, size_t size, void* cookie) {
    char text[128];
    snprintf(text, sizeof(text), "%s (%zu bytes)", why, size);
    static_cast<VelkService*>(cookie)->refuse(text);
}

// SIGINT and SIGTERM, blocked and taken through a descriptor that the serving loop waits on
// with the transactions: no handler runs between its look at a flag and its wait, nor
// interrupts a line being written. The service has this one thread, so the signals are
// blocked wherever they could land. -1 when that cannot be had.
int stop_signals() {
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    if (sigprocmask(SIG_BLOCK, &stop, nullptr) != 0) return -1;
    return signalfd(-1, &stop, SFD_CLOEXEC | SFD_NONBLOCK);
}

// Its own log records, which on the host only the binder writes (the driver that cannot be
// opened, just before it ends the process), are also said where its refusals are, in logcat's
// brief lines.
void copy_log_record(int priority, const char* tag, const char* text, void* /*cookie*/) {
    const std::string lines = host::format_brief(priority, tag, getpid(), text);
    fprintf(stderr, "velk-service: %s", lines.c_str());
    fflush(stderr);
}

// Why it could not register, with the descriptor limit when that is what stood in the way.
void say_registration_failed(android::status_t status) {
    if (status == android::ALREADY_EXISTS) {
        fprintf(stderr,
                "velk-service: cannot register \"%s\": another live service holds the name\n",
                kServiceName);
        return;
    }
    rlimit limit = {};
    if (status == -EMFILE && getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        fprintf(stderr,
                "velk-service: cannot register \"%s\": %s (a descriptor limit of %llu leaves too "
                "few to serve callers)\n",
                kServiceName, strerror(-status), static_cast<unsigned long long>(limit.rlim_cur));
        return;
    }
    fprintf(stderr, "velk-service: cannot register \"%s\": %s\n", kServiceName, strerror(-status));
}

}  // namespace

// A daemon started with a standard stream closed would otherwise find its own sockets, the
// binder driver among them, on descriptors 0 to 2, and a driver on 0 is unusable.
bool open_standard_streams() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // Inherited by whatever it runs, as standard streams are meant to be.
        const int opened = open("/dev/null", O_RDWR);  // NOLINT(android-cloexec-open)
        if (opened != fd) return false;
    }
    return true;
}

int main(int argc, char** argv) {
    if (!open_standard_streams()) return 1;
    bool drop = false;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--drop") == 0) {
            drop = true;
        } else if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
            print_usage(stdout);
            return 0;
        } else {
            fprintf(stderr, "velk-service: unknown option %s\n", argv[i]);
            print_usage(stderr);
            return 2;
        }
    }
    // A reader of standard output that went away must not kill the service mid-message.
    signal(SIGPIPE, SIG_IGN);
    host::set_log_sink(copy_log_record, nullptr);
    const int stop = stop_signals();
    if (stop < 0 || !host::stop_thread_pool_when_readable(stop)) {
        perror("velk-service: cannot take SIGINT and SIGTERM");
        return 1;
    }

    // Waits while no service manager runs, as a service of the platform does.
    const android::sp<android::IServiceManager> manager = android::defaultServiceManager();
    const android::sp<VelkService> service = new VelkService(drop);
    host::set_refused_transaction_sink(on_refused_transaction, service.get());
    const android::String16 name(kServiceName);
    // Reachable only once it can serve: a caller that it could never take in would be told
    // that its message was sent.
    const android::status_t status = manager->addService(name, service);
    if (status != android::OK) {
        say_registration_failed(status);
        return 1;
    }
    fprintf(stderr, "velk-service: ready\n");
    fflush(stderr);

    android::IPCThreadState::self()->joinThreadPool();

    host::set_refused_transaction_sink(nullptr, nullptr);
    host::remove_service(name);
    return 0;
}
