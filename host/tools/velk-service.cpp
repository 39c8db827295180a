// velk-service: the framework service "velk" of the emulated device. Prints each message it
// receives as one JSON line on standard output; refusals go to standard error.
#include <binder/Binder.h>
#include <binder/IPCThreadState.h>
#include <binder/IServiceManager.h>
#include <binder/Parcel.h>
#include <fcntl.h>
#include <signal.h>
#include <utils/String16.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "host/binder_transport.h"

namespace {

constexpr char kServiceName[] = "velk";
constexpr char kInterface[] = "com.quendar.android.velk.aidl.IVelkService";
// Every header that writeInterfaceToken writes carries this bit, whatever the policy.
constexpr int32_t kStrictModePenaltyGather = 0x40 << 16;

void print_usage(FILE* out) {
    fprintf(out,
            "usage: velk-service [--drop]\n"
            "Registers the service \"velk\" under %s/binder and prints each message as one\n"
            "JSON line: {\"feature\":...,\"detail\":...,\"value\":...,\"uid\":...,\"pid\":...}.\n"
            "Says \"velk-service: ready\" on standard error once it can be reached; stops on\n"
            "SIGINT or SIGTERM.\n"
            "  --drop  accept every message but print nothing for it\n",
            VELK_DEVICE_ROOT);
}

void append_escaped_unit(std::string* out, uint32_t unit) {
    char escaped[8];
    snprintf(escaped, sizeof(escaped), "\\u%04" PRIx32, unit);
    *out += escaped;
}

void append_utf8(std::string* out, uint32_t code_point) {
    if (code_point < 0x80) {
        *out += static_cast<char>(code_point);
    } else if (code_point < 0x800) {
        *out += static_cast<char>(0xC0 | (code_point >> 6));
        *out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
        *out += static_cast<char>(0xE0 | (code_point >> 12));
        *out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        *out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else {
        *out += static_cast<char>(0xF0 | (code_point >> 18));
        *out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
        *out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        *out += static_cast<char>(0x80 | (code_point & 0x3F));
    }
}

// A JSON string of UTF-16 |units|. A lone surrogate has no UTF-8 form, so it stays an escape:
// the line is valid JSON whatever the sender put in.
void append_json_string(std::string* out, const char16_t* units, size_t size) {
    *out += '"';
    for (size_t i = 0; i < size; ++i) {
        const uint32_t unit = units[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < size && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00));
            ++i;
        } else if ((unit >= 0xD800 && unit <= 0xDFFF) || unit < 0x20) {
            append_escaped_unit(out, unit);
        } else if (unit == '"' || unit == '\\') {
            *out += '\\';
            *out += static_cast<char>(unit);
        } else {
            append_utf8(out, unit);
        }
    }
    *out += '"';
}

// A string argument: false when it runs past the end. A null string becomes JSON null, as a
// Java service would see null.
bool append_string_argument(const android::Parcel& data, std::string* out) {
    const size_t start = data.dataPosition();
    int32_t length = 0;
    if (data.readInt32(&length) != android::OK) return false;
    if (length == -1) {
        *out += "null";
        return true;
    }
    data.setDataPosition(start);
    size_t size = 0;
    const char16_t* const units = data.readString16Inplace(&size);
    if (units == nullptr) return false;
    append_json_string(out, units, size);
    return true;
}

class VelkService : public android::BBinder {
  public:
    explicit VelkService(bool drop) : drop_(drop), interface_(kInterface) {}

    void refuse(const char* why) {
        ++refused_;
        fprintf(stderr, "velk-service: refused transaction: %s (%llu so far)\n", why,
                static_cast<unsigned long long>(refused_));
        fflush(stderr);
    }

  protected:
    android::status_t onTransact(uint32_t code, const android::Parcel& data,
                                 android::Parcel* /*reply*/, uint32_t flags) override {
        if (code != FIRST_CALL_TRANSACTION) {
            refuse("unknown transaction code");
            return android::UNKNOWN_TRANSACTION;
        }
        if ((flags & FLAG_ONEWAY) == 0) {
            refuse("not one-way");
            return android::BAD_VALUE;
        }
        int32_t strict_policy = 0;
        if (data.readInt32(&strict_policy) != android::OK ||
            (strict_policy & kStrictModePenaltyGather) == 0) {
            refuse("no strict-mode header");
            return android::BAD_TYPE;
        }
        data.setDataPosition(0);
        if (!data.enforceInterface(interface_)) {
            refuse("wrong or missing interface token");
            return android::PERMISSION_DENIED;
        }
        std::string line = "{\"feature\":";
        if (!append_string_argument(data, &line)) {
            refuse("feature cut short");
            return android::BAD_VALUE;
        }
        line += ",\"detail\":";
        if (!append_string_argument(data, &line)) {
            refuse("detail cut short");
            return android::BAD_VALUE;
        }
        int64_t value = 0;
        if (data.readInt64(&value) != android::OK) {
            refuse("value cut short");
            return android::BAD_VALUE;
        }
        if (drop_) return android::OK;

        const android::IPCThreadState* const caller = android::IPCThreadState::self();
        char numbers[96];
        snprintf(numbers, sizeof(numbers), ",\"value\":%" PRId64 ",\"uid\":%u,\"pid\":%d}\n", value,
                 static_cast<unsigned>(caller->getCallingUid()),
                 static_cast<int>(caller->getCallingPid()));
        line += numbers;
        fwrite(line.data(), 1, line.size(), stdout);
        fflush(stdout);
        return android::OK;
    }

  private:
    const bool drop_;
    const android::String16 interface_;
    uint64_t refused_ = 0;
};

void on_refused_transaction(const char* why, size_t size, void* cookie) {
    char text[128];
    snprintf(text, sizeof(text), "%s (%zu bytes)", why, size);
    static_cast<VelkService*>(cookie)->refuse(text);
}

void on_stop_signal(int /*signal*/) {
    host::stop_thread_pool();
}

bool install_stop_handlers() {
    struct sigaction action = {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: the serving loop must see the signal interrupt its wait.
    return sigaction(SIGINT, &action, nullptr) == 0 && sigaction(SIGTERM, &action, nullptr) == 0;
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
    if (!install_stop_handlers()) {
        perror("velk-service: sigaction");
        return 1;
    }

    const android::sp<android::IServiceManager> manager = android::defaultServiceManager();
    if (manager == nullptr) {
        fprintf(stderr, "velk-service: no service manager: %s/binder does not exist\n",
                VELK_DEVICE_ROOT);
        return 1;
    }
    const android::sp<VelkService> service = new VelkService(drop);
    host::set_refused_transaction_sink(on_refused_transaction, service.get());
    const android::String16 name(kServiceName);
    const android::status_t status = manager->addService(name, service);
    if (status == android::ALREADY_EXISTS) {
        fprintf(stderr,
                "velk-service: cannot register \"%s\": another live service holds the name\n",
                kServiceName);
        return 1;
    }
    if (status != android::OK) {
        fprintf(stderr, "velk-service: cannot register \"%s\": %s\n", kServiceName,
                strerror(-status));
        return 1;
    }
    fprintf(stderr, "velk-service: ready\n");
    fflush(stderr);

    android::IPCThreadState::self()->joinThreadPool();

    host::set_refused_transaction_sink(nullptr, nullptr);
    host::remove_service(name);
    return 0;
}
