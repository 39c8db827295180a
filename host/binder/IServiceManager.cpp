// The host's service manager: which services this process registered, and the lookups of
// services by name. How a transaction then reaches a service is the transport's affair.
#include <binder/IServiceManager.h>
#include <binder/ProcessState.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/system_properties.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "host/test_hooks.h"
#include "transport.h"

namespace {

using android::sp;
using android::status_t;
using android::String16;
namespace transport = host::transport;

// getService's patience, as on the platform: about 5 s, asking every 100 ms while the device
// boots and every second once it has booted.
constexpr long kPollBeforeBootNs = 100L * 1000 * 1000;
constexpr long kPollAfterBootNs = 1000L * 1000 * 1000;
constexpr long kGetServicePatienceNs = 5000L * 1000 * 1000;

std::atomic<uint64_t> g_lookups{0};

// A test's switch (host/test_hooks.h).
std::atomic<bool> g_empty_while_none_runs{getenv(host::kEmptyServiceManagerVariable) != nullptr};

struct RegisteredService {
    sp<android::IBinder> binder;
    std::unique_ptr<transport::ServiceSocket> socket;
};

std::mutex g_registry_mutex;
std::map<std::string, RegisteredService, std::less<>>& registry() {
    static auto* const services = new std::map<std::string, RegisteredService, std::less<>>();
    return *services;
}

// A child forked while another thread holds a lock of the binder would wait for it for ever.
// So every lock is taken around a fork, in the order in which the binder nests them: the
// registry (held while a service is set up), then the transport's. Registered at load, so that
// no thread can hold one of them before the handlers exist.
void lock_for_fork() {
    g_registry_mutex.lock();
    transport::before_fork();
}
void unlock_in_parent() {
    transport::after_fork_in_parent();
    g_registry_mutex.unlock();
}
void unlock_in_child() {
    transport::after_fork_in_child();
    g_registry_mutex.unlock();
}
__attribute__((constructor)) void register_fork_handlers() {
    pthread_atfork(lock_for_fork, unlock_in_parent, unlock_in_child);
}

bool boot_completed() {
    char value[PROP_VALUE_MAX] = {};
    return __system_property_get("sys.boot_completed", value) == 1 && value[0] == '1';
}

class HostServiceManager : public android::BnInterface<android::IServiceManager> {
  public:
    sp<android::IBinder> getService(const String16& name) const override {
        for (long waited_ns = 0;;) {
            sp<android::IBinder> found = checkService(name);
            if (found != nullptr || waited_ns >= kGetServicePatienceNs) return found;
            const long pause_ns = boot_completed() ? kPollAfterBootNs : kPollBeforeBootNs;
            timespec pause = {pause_ns / 1000000000L, pause_ns % 1000000000L};
            while (nanosleep(&pause, &pause) != 0) {
            }
            waited_ns += pause_ns;
        }
    }

    sp<android::IBinder> checkService(const String16& name) const override {
        g_lookups.fetch_add(1, std::memory_order_relaxed);
        if (!transport::usable_driver()) return nullptr;
        transport::Address address;
        if (!transport::address_of(name, &address)) return nullptr;
        {
            const std::lock_guard<std::mutex> lock(g_registry_mutex);
            const auto found = registry().find(address.name());
            if (found != registry().end()) return found->second.binder;
        }
        return transport::connect_to(address);
    }

    status_t addService(const String16& name, const sp<android::IBinder>& service,
                        bool /*allowIsolated*/) override {
        if (service == nullptr) return android::BAD_VALUE;
        if (!transport::usable_driver()) return -EBADF;
        transport::Address address;
        if (!transport::address_of(name, &address)) return android::BAD_VALUE;
        // Released outside the lock: a binder's destructor may call back in.
        RegisteredService previous;
        const std::lock_guard<std::mutex> lock(g_registry_mutex);
        const auto found = registry().find(address.name());
        if (found != registry().end()) {
            // This process's own earlier registration gives way to the new one.
            previous = std::move(found->second);
            registry().erase(found);
            previous.socket.reset();
        }
        std::unique_ptr<transport::ServiceSocket> socket;
        const status_t status = transport::listen_at(address, service, &socket);
        if (status != android::OK) return status;
        registry().emplace(std::string(address.name()),
                           RegisteredService{service, std::move(socket)});
        return android::OK;
    }
};

// Made at load and never released: the service manager is there for the life of the process.
// Not made at a first call either: a child forked meanwhile would wait for ever on the
// half-made object's guard.
android::IServiceManager* const g_manager = [] {
    android::IServiceManager* const made = new HostServiceManager();
    made->incStrong(nullptr);
    return made;
}();

}  // namespace

namespace android {

const String16 IServiceManager::descriptor("android.os.IServiceManager");

// Here rather than with the rest of the process state: it hands out the service manager.
sp<IBinder> ProcessState::getContextObject(const sp<IBinder>& caller) {
    if (caller != nullptr) return nullptr;
    struct stat folder;
    if (stat(transport::kServiceDir, &folder) != 0 || !S_ISDIR(folder.st_mode)) return nullptr;
    return IInterface::asBinder(g_manager);
}

sp<IServiceManager> defaultServiceManager() {
    for (;;) {
        // The context object is this process's own service manager, handed out as it is: its
        // descriptor, which a conversion would compare, is destroyed at exit while other
        // threads of the caller may still be sending.
        if (ProcessState::self()->getContextObject(nullptr) != nullptr) return g_manager;
        if (g_empty_while_none_runs.load(std::memory_order_relaxed)) return nullptr;
        // As on the platform: the service manager is part of every device, so the process
        // waits for it to come up, however long that takes.
        sleep(1);
    }
}

}  // namespace android

namespace host {

void set_empty_service_manager_while_none_runs(bool on) {
    g_empty_while_none_runs.store(on, std::memory_order_relaxed);
}

uint64_t service_lookups() {
    return g_lookups.load(std::memory_order_relaxed);
}

android::status_t remove_service(const android::String16& name) {
    transport::Address address;
    if (!transport::address_of(name, &address)) return android::NAME_NOT_FOUND;
    RegisteredService removed;
    {
        const std::lock_guard<std::mutex> lock(g_registry_mutex);
        const auto found = registry().find(address.name());
        if (found == registry().end()) return android::NAME_NOT_FOUND;
        removed = std::move(found->second);
        registry().erase(found);
    }
    return android::OK;
}

}  // namespace host
