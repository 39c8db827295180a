// The host's service manager and binder driver. A service is a datagram socket bound at
// <device root>/binder/<name>; the driver is one unbound datagram socket per process through
// which every transaction of the process is sent.
#include <binder/IServiceManager.h>
#include <binder/Parcel.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "host/binder_transport.h"
#include "transport.h"

namespace {

using android::sp;
using android::status_t;
using android::String16;
using host::internal::RegisteredService;
using host::internal::TransactionHeader;
using host::internal::UniqueFd;

constexpr char kServiceDir[] = VELK_DEVICE_ROOT "/binder";

// Long enough for a stalled service to be told from a busy one, short enough that a caller
// never hangs on it.
constexpr time_t kSendTimeoutSeconds = 1;

std::atomic<int> g_driver_fd{-1};
std::atomic<uint64_t> g_lookups{0};

std::mutex g_registry_mutex;
std::map<std::string, RegisteredService>& registry() {
    static auto* const services = new std::map<std::string, RegisteredService>();
    return *services;
}

// Opened once, on first use, and kept for the life of the process, as the platform keeps
// /dev/binder. A descriptor of 0 is kept too, and fails everything: see usable_driver().
int driver_fd() {
    static std::once_flag opened;
    std::call_once(opened, [] {
        const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return;
        const timeval timeout = {kSendTimeoutSeconds, 0};
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
        g_driver_fd.store(fd);
    });
    return g_driver_fd.load();
}

// Android 9 takes a driver descriptor of 0 for "no driver".
bool usable_driver() {
    return driver_fd() > 0;
}

// Only plain names become paths: nothing that could leave the service folder.
bool socket_address(const String16& name, sockaddr_un* address, socklen_t* size, std::string* key) {
    std::string plain;
    for (size_t i = 0; i < name.size(); ++i) {
        const char16_t unit = name.string()[i];
        if (unit <= u' ' || unit > u'~' || unit == u'/') return false;
        plain += static_cast<char>(unit);
    }
    if (plain.empty() || plain == "." || plain == "..") return false;
    const std::string path = std::string(kServiceDir) + "/" + plain;
    *address = sockaddr_un{};
    address->sun_family = AF_UNIX;
    if (path.size() >= sizeof(address->sun_path)) return false;
    memcpy(address->sun_path, path.c_str(), path.size() + 1);
    *size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    *key = plain;
    return true;
}

// A service of another process, reached through the driver.
class RemoteBinder : public android::IBinder {
  public:
    RemoteBinder(const sockaddr_un& address, socklen_t size) : address_(address), size_(size) {}

    status_t transact(uint32_t code, const android::Parcel& data, android::Parcel* /*reply*/,
                      uint32_t flags) override {
        // Datagrams carry no answers back.
        if ((flags & FLAG_ONEWAY) == 0) return android::INVALID_OPERATION;
        const int fd = g_driver_fd.load();
        if (fd <= 0) return -EBADF;

        TransactionHeader header = {code, flags};
        iovec parts[2] = {{&header, sizeof(header)},
                          {const_cast<uint8_t*>(data.data()), data.dataSize()}};
        msghdr message = {};
        message.msg_name = const_cast<sockaddr_un*>(&address_);
        message.msg_namelen = size_;
        message.msg_iov = parts;
        message.msg_iovlen = 2;
        // Blocks while the service's queue is full, so that bursts are not lost, but no longer
        // than the driver's send timeout.
        for (;;) {
            if (sendmsg(fd, &message, MSG_NOSIGNAL) >= 0) return android::OK;
            switch (errno) {
                case EINTR: continue;
                case EAGAIN: return android::TIMED_OUT;
                case ECONNREFUSED:
                case ENOENT: return android::DEAD_OBJECT;
                case EMSGSIZE: return android::FAILED_TRANSACTION;
                default: return -errno;
            }
        }
    }

  private:
    const sockaddr_un address_;
    const socklen_t size_;
};

class HostServiceManager : public android::BnInterface<android::IServiceManager> {
  public:
    sp<android::IBinder> getService(const String16& name) const override {
        return checkService(name);
    }

    sp<android::IBinder> checkService(const String16& name) const override {
        g_lookups.fetch_add(1);
        if (!usable_driver()) return nullptr;
        sockaddr_un address;
        socklen_t size = 0;
        std::string key;
        if (!socket_address(name, &address, &size, &key)) return nullptr;
        {
            const std::lock_guard<std::mutex> lock(g_registry_mutex);
            const auto found = registry().find(key);
            if (found != registry().end()) return found->second.binder;
        }
        // A socket file outlives a service that died: only one that still accepts counts.
        const UniqueFd probe(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        if (probe.get() < 0) return nullptr;
        if (connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), size) != 0) {
            return nullptr;
        }
        return sp<android::IBinder>(new RemoteBinder(address, size));
    }

    status_t addService(const String16& name, const sp<android::IBinder>& service,
                        bool /*allowIsolated*/) override {
        if (service == nullptr) return android::BAD_VALUE;
        if (!usable_driver()) return -EBADF;
        sockaddr_un address;
        socklen_t size = 0;
        std::string key;
        if (!socket_address(name, &address, &size, &key)) return android::BAD_VALUE;

        auto socket_fd =
                std::make_shared<const UniqueFd>(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        if (socket_fd->get() < 0) return -errno;
        const int on = 1;
        if (setsockopt(socket_fd->get(), SOL_SOCKET, SO_PASSCRED, &on, sizeof(on)) != 0) {
            return -errno;
        }
        // Released outside the lock: a binder's destructor may call back in.
        RegisteredService previous;
        {
            const std::lock_guard<std::mutex> lock(g_registry_mutex);
            // A stale socket of a dead service, or this process's own earlier registration,
            // gives way; any other file keeps the name from being taken.
            struct stat existing;
            if (lstat(address.sun_path, &existing) == 0) {
                if (!S_ISSOCK(existing.st_mode)) return android::ALREADY_EXISTS;
                unlink(address.sun_path);
            }
            if (bind(socket_fd->get(), reinterpret_cast<const sockaddr*>(&address), size) != 0) {
                return -errno;
            }
            // Any process of the device may call a service, as with /dev/binder.
            chmod(address.sun_path, 0666);
            RegisteredService& slot = registry()[key];
            previous = std::move(slot);
            slot = RegisteredService{service, std::move(socket_fd)};
        }
        host::internal::wake_thread_pool();
        return android::OK;
    }
};

}  // namespace

namespace android {

const String16 IServiceManager::descriptor("android.os.IServiceManager");

sp<IServiceManager> defaultServiceManager() {
    struct stat folder;
    if (stat(kServiceDir, &folder) != 0 || !S_ISDIR(folder.st_mode)) return nullptr;
    static IServiceManager* const manager = [] {
        IServiceManager* const made = new HostServiceManager();
        // Never released: the service manager is there for the life of the process.
        made->incStrong(nullptr);
        return made;
    }();
    return manager;
}

}  // namespace android

namespace host {

int binder_driver_fd() {
    return g_driver_fd.load();
}

uint64_t service_lookups() {
    return g_lookups.load();
}

android::status_t remove_service(const android::String16& name) {
    sockaddr_un address;
    socklen_t size = 0;
    std::string key;
    if (!socket_address(name, &address, &size, &key)) return android::NAME_NOT_FOUND;
    RegisteredService removed;
    {
        const std::lock_guard<std::mutex> lock(g_registry_mutex);
        const auto found = registry().find(key);
        if (found == registry().end()) return android::NAME_NOT_FOUND;
        removed = std::move(found->second);
        registry().erase(found);
        unlink(address.sun_path);
    }
    internal::wake_thread_pool();
    return android::OK;
}

}  // namespace host

namespace host::internal {

std::vector<RegisteredService> registered_services() {
    std::vector<RegisteredService> services;
    const std::lock_guard<std::mutex> lock(g_registry_mutex);
    services.reserve(registry().size());
    for (const auto& entry : registry()) services.push_back(entry.second);
    return services;
}

}  // namespace host::internal
