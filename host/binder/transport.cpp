// The host's binder driver: the connections, packets and sockets through which a transaction
// crosses from one process to another. See transport.h for the shape.
#include "transport.h"

#include <binder/Parcel.h>
#include <binder/ProcessState.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "host/test_hooks.h"

namespace host::transport {
namespace {

using android::IBinder;
using android::sp;
using android::status_t;

// What one connection may hold in flight towards its service, counted as the kernel counts
// it: with its bookkeeping, a small transaction costs it several times its size, so that this
// holds a few hundred KB of them, about what a binder receiver's async space holds (half of
// its 1 MB mapping). Without privilege a caller gets the system's cap, about a fifth of it.
constexpr int kQueueBytes = 1024 * 1024;

// ---- The driver ----------------------------------------------------------------------------

std::mutex g_driver_mutex;
std::atomic<int> g_driver{-1};
// Made by the first serving loop and kept, so that a signal handler never writes to a
// descriptor that was closed and reused.
std::atomic<int> g_wake{-1};
std::atomic<bool> g_stopped{false};
// Set once the stop descriptor is readable: the serving loop then reads what is queued to its
// end instead of waiting.
std::atomic<bool> g_draining{false};

constexpr uint64_t kWakeKey = ~uint64_t{0};
constexpr uint64_t kStopKey = kWakeKey - 1;

// How long a listener that found no descriptor to spare rests before it tries again, unless a
// connection of this process ends first.
constexpr int kListenerRestMs = 100;

// ---- Services of this process, as the serving loop sees them ------------------------------

struct Endpoint {
    bool listener;
    int fd;            // a connection's own; a listener's belongs to its ServiceSocket
    uint64_t service;  // the key of the listener that a connection came through
    sp<IBinder> binder;
    bool resting;  // a listener that the driver does not watch for now
};

std::mutex g_endpoints_mutex;
std::map<uint64_t, Endpoint>& endpoints() {
    static auto* const table = new std::map<uint64_t, Endpoint>();
    return *table;
}
uint32_t g_generation = 0;
int g_resting_listeners = 0;

// The epoll key of a descriptor: a descriptor number can be reused, its key never is.
uint64_t new_key(int fd) {
    return (uint64_t{++g_generation} << 32) | static_cast<uint32_t>(fd);
}

// Caller holds g_endpoints_mutex.
bool add_endpoint(bool listener, int fd, uint64_t service, const sp<IBinder>& binder) {
    const uint64_t key = new_key(fd);
    epoll_event event = {};
    event.events = EPOLLIN;
    event.data.u64 = key;
    if (epoll_ctl(g_driver.load(), EPOLL_CTL_ADD, fd, &event) != 0) return false;
    endpoints()[key] = Endpoint{listener, fd, listener ? key : service, binder, false};
    return true;
}

// Caller holds g_endpoints_mutex. From now on the driver watches |endpoint| for |events|; for
// none, not at all.
void watch(uint64_t key, const Endpoint& endpoint, uint32_t events) {
    epoll_event event = {};
    event.events = events;
    event.data.u64 = key;
    epoll_ctl(g_driver.load(), EPOLL_CTL_MOD, endpoint.fd, &event);
}

// Caller holds g_endpoints_mutex. The listeners that rest are watched again.
void wake_listeners() {
    if (g_resting_listeners == 0) return;
    for (auto& [key, endpoint] : endpoints()) {
        if (!endpoint.resting) continue;
        watch(key, endpoint, EPOLLIN);
        endpoint.resting = false;
    }
    g_resting_listeners = 0;
}

// Caller holds g_endpoints_mutex. Closes the connection; a listener's socket stays open.
void drop_endpoint(std::map<uint64_t, Endpoint>::iterator at) {
    epoll_ctl(g_driver.load(), EPOLL_CTL_DEL, at->second.fd, nullptr);
    if (at->second.resting) --g_resting_listeners;
    const bool connection = !at->second.listener;
    if (connection) close(at->second.fd);
    endpoints().erase(at);
    // A descriptor is free again.
    if (connection) wake_listeners();
}

// Caller holds g_endpoints_mutex. Takes every connection that waits at listener |key|. Without
// a descriptor to spare it leaves them waiting and stops watching the listener, which would
// stay ready and so keep the serving loop from ever waiting.
void accept_waiting(uint64_t key, Endpoint* listener) {
    for (;;) {
        const int accepted = accept4(listener->fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (accepted < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                watch(key, *listener, 0);
                listener->resting = true;
                ++g_resting_listeners;
            }
            return;
        }
        if (!add_endpoint(false, accepted, key, listener->binder)) close(accepted);
    }
}

// ---- Connections of this process to services elsewhere ------------------------------------

class RemoteBinder : public IBinder {
  public:
    explicit RemoteBinder(int fd) : fd_(fd) {}

    status_t transact(uint32_t code, const android::Parcel& data, android::Parcel* /*reply*/,
                      uint32_t flags) override {
        // Packets carry no answers back.
        if ((flags & FLAG_ONEWAY) == 0) return android::INVALID_OPERATION;
        if (!usable_driver()) return -EBADF;
        if (data.dataSize() > kMaxTransaction) return android::FAILED_TRANSACTION;
        TransactionHeader header = {code, flags};
        iovec parts[2] = {{&header, sizeof(header)},
                          {const_cast<uint8_t*>(data.data()), data.dataSize()}};
        msghdr message = {};
        message.msg_iov = parts;
        message.msg_iovlen = 2;
        for (;;) {
            if (sendmsg(fd_, &message, MSG_DONTWAIT | MSG_NOSIGNAL) >= 0) return android::OK;
            switch (errno) {
                case EINTR: continue;
                // The receiver's queue is full: fail at once, as a full async space does.
                case EAGAIN: return android::FAILED_TRANSACTION;
                case EPIPE:
                case ECONNRESET:
                case ENOTCONN: return android::DEAD_OBJECT;
                case EMSGSIZE:
                case ENOBUFS: return android::FAILED_TRANSACTION;
                default: return -errno;
            }
        }
    }

    // False once the service has closed its end: it died or let its name go.
    bool alive() const {
        char byte = 0;
        const ssize_t got = recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        return got < 0 && (errno == EAGAIN || errno == EINTR);
    }

    int fd() const { return fd_; }

  protected:
    ~RemoteBinder() override { close(fd_); }

  private:
    const int fd_;
};

std::mutex g_links_mutex;
std::map<std::string, sp<RemoteBinder>, std::less<>>& links() {
    static auto* const table = new std::map<std::string, sp<RemoteBinder>, std::less<>>();
    return *table;
}

// ---- Refusals ------------------------------------------------------------------------------

std::atomic<RefusedTransactionSink> g_refused_sink{nullptr};
std::atomic<void*> g_refused_cookie{nullptr};

void refuse(const char* why, size_t size) {
    if (const RefusedTransactionSink sink = g_refused_sink.load()) {
        sink(why, size, g_refused_cookie.load());
    }
}

// ---- What the serving loop reads -----------------------------------------------------------

enum class Packet { kTransaction, kRefused, kNone, kEnded };

// Caller holds g_endpoints_mutex. Reads the next packet of connection |endpoint| into
// |buffer|: a transaction fills |incoming|; kNone when nothing is there yet, kEnded when the
// caller went away.
Packet read_packet(const Endpoint& endpoint, std::vector<uint8_t>* buffer, Incoming* incoming) {
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred)) + CMSG_SPACE(16 * sizeof(int))];
    iovec part = {buffer->data(), buffer->size()};
    msghdr message = {};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof(control);
    const ssize_t got = recvmsg(endpoint.fd, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC | MSG_TRUNC);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) return Packet::kNone;
    if (got <= 0) return Packet::kEnded;
    const ucred* sender = nullptr;
    for (cmsghdr* part_of = CMSG_FIRSTHDR(&message); part_of != nullptr;
         part_of = CMSG_NXTHDR(&message, part_of)) {
        if (part_of->cmsg_level != SOL_SOCKET) continue;
        if (part_of->cmsg_type == SCM_CREDENTIALS && part_of->cmsg_len == CMSG_LEN(sizeof(ucred))) {
            sender = reinterpret_cast<const ucred*>(CMSG_DATA(part_of));
        } else if (part_of->cmsg_type == SCM_RIGHTS) {
            // Descriptors passed along would otherwise stay open in this process.
            const size_t count = (part_of->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (size_t n = 0; n < count; ++n) {
                int passed = -1;
                memcpy(&passed, CMSG_DATA(part_of) + n * sizeof(int), sizeof(int));
                close(passed);
            }
        }
    }
    const size_t size = static_cast<size_t>(got);
    if ((message.msg_flags & MSG_TRUNC) != 0) {
        refuse("packet larger than any transaction", size);
        return Packet::kRefused;
    }
    if (size < sizeof(TransactionHeader)) {
        refuse("packet shorter than a transaction header", size);
        return Packet::kRefused;
    }
    if (sender == nullptr) {
        refuse("packet without sender credentials", size);
        return Packet::kRefused;
    }
    incoming->target = endpoint.binder;
    memcpy(&incoming->header, buffer->data(), sizeof(TransactionHeader));
    incoming->data = buffer->data() + sizeof(TransactionHeader);
    incoming->size = size - sizeof(TransactionHeader);
    incoming->sender_pid = sender->pid;
    incoming->sender_uid = sender->uid;
    return Packet::kTransaction;
}

// A descriptor held only to be given up: draining at the descriptor limit, the serving loop
// closes it to take in a caller still waiting at a listener, and takes it back once that
// connection is read and closed. -1 while given up or not yet made. Guarded by
// g_endpoints_mutex.
int g_spare = -1;

// Caller holds g_endpoints_mutex.
void hold_spare() {
    if (g_spare < 0) g_spare = fcntl(g_driver.load(), F_DUPFD_CLOEXEC, 0);
}

// The wake descriptor, made once and watched by the driver. False when it cannot be made.
bool hold_wake(int driver) {
    const std::lock_guard<std::mutex> lock(g_driver_mutex);
    if (g_wake.load() >= 0) return true;
    const int wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd < 0) return false;
    epoll_event event = {};
    event.events = EPOLLIN;
    event.data.u64 = kWakeKey;
    if (epoll_ctl(driver, EPOLL_CTL_ADD, wake_fd, &event) != 0) {
        const int error = errno;
        close(wake_fd);
        errno = error;
        return false;
    }
    g_wake.store(wake_fd);
    return true;
}

// What the serving loop needs to serve callers and to drain them at a stop: the wake
// descriptor, the spare, and one descriptor free beyond them for a caller's connection. A
// service reachable without them would take callers' sends into its backlog and never read
// them. 0, or -errno when the descriptor limit leaves too few.
int hold_serving_descriptors(int driver) {
    if (!hold_wake(driver)) return -errno;
    const std::lock_guard<std::mutex> lock(g_endpoints_mutex);
    hold_spare();
    if (g_spare < 0) return -errno;
    const int caller = fcntl(driver, F_DUPFD_CLOEXEC, 0);
    if (caller < 0) return -errno;
    close(caller);
    return 0;
}

// Caller holds g_endpoints_mutex, draining. Takes in callers still waiting at a listener, each
// shut down for reading, so that it reads as ended once what its caller sent is read. Their
// sends returned 0 as soon as they connected, so none may be left behind: at the descriptor
// limit the spare gives way to one, and the others wait until it is closed. False when none
// was taken in.
bool take_in_waiting() {
    hold_spare();
    bool took = false;
    for (auto& [key, endpoint] : endpoints()) {
        if (!endpoint.listener) continue;
        for (;;) {
            const int accepted =
                    accept4(endpoint.fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (accepted < 0) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                if (!took && (errno == EMFILE || errno == ENFILE) && g_spare >= 0) {
                    close(g_spare);
                    g_spare = -1;
                    continue;
                }
                break;
            }
            shutdown(accepted, SHUT_RD);
            // Read without the driver, which could fail to watch it.
            endpoints()[new_key(accepted)] = Endpoint{false, accepted, key, endpoint.binder, false};
            took = true;
        }
    }
    return took;
}

// Caller holds g_endpoints_mutex. No caller may send or connect from now on (their sends fail
// with DEAD_OBJECT, their connects as to a dead service), and each connection ends once what it
// already holds has been read; callers still waiting at a listener are taken in as descriptors
// allow, and can send until they are.
void begin_draining() {
    for (auto& entry : endpoints()) shutdown(entry.second.fd, SHUT_RD);
    take_in_waiting();
    g_draining.store(true);
}

// Caller holds g_endpoints_mutex. The next transaction that a connection already holds, after
// begin_draining; false once there is none left, nor any caller waiting to be taken in.
bool drain_one(std::vector<uint8_t>* buffer, Incoming* incoming) {
    do {
        for (auto at = endpoints().begin(); at != endpoints().end();) {
            if (at->second.listener) {
                ++at;
                continue;
            }
            switch (read_packet(at->second, buffer, incoming)) {
                case Packet::kTransaction: return true;
                case Packet::kRefused: break;
                // Shut down for reading, a connection reads as ended once it is empty.
                case Packet::kNone:
                case Packet::kEnded: {
                    const auto next = std::next(at);
                    drop_endpoint(at);
                    at = next;
                    break;
                }
            }
        }
    } while (take_in_waiting());
    return false;
}

// Ready events that the driver gave and that the serving loop has not handled yet: each is
// handled before the driver is asked again. Handled one wait at a time instead, a caller
// whose connection is always ready would come first at every wait, and keep the other
// callers and the stop waiting for as long as it sends. Guarded by g_endpoints_mutex.
constexpr int kReadyEvents = 16;
epoll_event g_ready[kReadyEvents];
int g_ready_count = 0;
int g_ready_next = 0;

// Caller holds g_endpoints_mutex. Handles what made |key| ready; true when that gave a
// transaction.
bool handle_ready(uint64_t key, std::vector<uint8_t>* buffer, Incoming* incoming) {
    if (key == kWakeKey) {
        uint64_t count = 0;
        while (read(g_wake.load(), &count, sizeof(count)) > 0) {
        }
        return false;
    }
    if (key == kStopKey) {
        begin_draining();
        return false;
    }
    const auto found = endpoints().find(key);
    if (found == endpoints().end()) return false;
    if (found->second.listener) {
        accept_waiting(key, &found->second);
        return false;
    }
    switch (read_packet(found->second, buffer, incoming)) {
        case Packet::kTransaction: return true;
        case Packet::kEnded: drop_endpoint(found); return false;
        case Packet::kRefused:
        case Packet::kNone: return false;
    }
    return false;
}

// ---- Paths ---------------------------------------------------------------------------------

// "<service folder>/<prefix><name><suffix>" into |out|; false when it does not fit.
bool join_path(char* out, size_t capacity, const char* prefix, std::string_view name,
               const char* suffix) {
    const int written = snprintf(out, capacity, "%s/%s%.*s%s", kServiceDir, prefix,
                                 static_cast<int>(name.size()), name.data(), suffix);
    return written > 0 && static_cast<size_t>(written) < capacity;
}

// A service's socket is set up in a folder "<service folder>/.<name>.XXXXXX" of its own, as
// "s" in there.
constexpr char kFolderUnique[] = "XXXXXX";
constexpr char kSocketInFolder[] = "s";

// A folder of this process's own beside the services, for a socket being set up; removed with
// whatever is left in it.
class PrivateFolder {
  public:
    explicit PrivateFolder(std::string_view name) {
        ok_ = join_path(path_, sizeof(path_), ".", name, ".XXXXXX") && mkdtemp(path_) != nullptr;
    }
    ~PrivateFolder() {
        if (!ok_) return;
        sockaddr_un leftover;
        if (socket_address(&leftover)) unlink(leftover.sun_path);
        rmdir(path_);
    }
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;

    bool ok() const { return ok_; }

    // The socket's place inside the folder.
    bool socket_address(sockaddr_un* address) const {
        *address = sockaddr_un{};
        address->sun_family = AF_UNIX;
        const int written = snprintf(address->sun_path, sizeof(address->sun_path), "%s/%s", path_,
                                     kSocketInFolder);
        return written > 0 && static_cast<size_t>(written) < sizeof(address->sun_path);
    }

  private:
    char path_[PATH_MAX] = {};
    bool ok_ = false;
};

// Whether |entry| of the service folder is a folder that a service |name| sets its socket up in.
bool is_private_folder_of(std::string_view entry, std::string_view name) {
    const size_t unique = sizeof(kFolderUnique) - 1;
    if (entry.size() != name.size() + 2 + unique || entry[0] != '.' ||
        entry.substr(1, name.size()) != name || entry[name.size() + 1] != '.') {
        return false;
    }
    return std::all_of(entry.end() - unique, entry.end(),
                       [](char c) { return isalnum(static_cast<unsigned char>(c)) != 0; });
}

// Removes what services of |name| that were killed while they set their socket up left behind.
// Only the holder of the name's lock makes such a folder, so while we hold it, every one there
// is stale. Nothing is followed: a link planted in their place stays as it is.
void remove_stale_folders(std::string_view name) {
    const std::unique_ptr<DIR, int (*)(DIR*)> folder(opendir(kServiceDir), closedir);
    if (folder == nullptr) return;
    const int at = dirfd(folder.get());
    while (const dirent* const entry = readdir(folder.get())) {
        if (!is_private_folder_of(entry->d_name, name)) continue;
        const int stale =
                openat(at, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (stale < 0) continue;
        unlinkat(stale, kSocketInFolder, 0);
        close(stale);
        unlinkat(at, entry->d_name, AT_REMOVEDIR);
    }
}

// Removes a listener that never went into service.
void drop_listener(int socket_fd) {
    const std::lock_guard<std::mutex> lock(g_endpoints_mutex);
    for (auto at = endpoints().begin(); at != endpoints().end(); ++at) {
        if (at->second.listener && at->second.fd == socket_fd) {
            drop_endpoint(at);
            return;
        }
    }
}

// Puts |fresh| in the place of |fd|, so that the descriptor number that others hold stays valid.
void reopen_at(int fd, int fresh) {
    if (fresh < 0) return;
    if (fresh != fd) {
        dup3(fresh, fd, O_CLOEXEC);
        close(fresh);
    }
}

}  // namespace

bool address_of(const android::String16& name, Address* address) {
    *address = Address{};
    constexpr size_t kFolderSize = sizeof(kServiceDir) - 1;
    const size_t size = name.size();
    if (size == 0 || kFolderSize + 1 + size >= sizeof(address->socket.sun_path)) return false;
    char* const path = address->socket.sun_path;
    memcpy(path, kServiceDir, kFolderSize);
    path[kFolderSize] = '/';
    const char16_t* const units = name.string();
    for (size_t i = 0; i < size; ++i) {
        const char16_t unit = units[i];
        if (unit <= u' ' || unit > u'~' || unit == u'/') return false;
        path[kFolderSize + 1 + i] = static_cast<char>(unit);
    }
    const std::string_view plain(path + kFolderSize + 1, size);
    if (plain == "." || plain == ".." || plain[0] == '.') return false;
    address->socket.sun_family = AF_UNIX;
    address->path_size = kFolderSize + 1 + size;
    path[address->path_size] = '\0';
    address->size =
            static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address->path_size + 1);
    address->name_size = size;
    return true;
}

int driver_fd() {
    const int fd = g_driver.load(std::memory_order_acquire);
    if (fd >= 0) return fd;
    android::ProcessState::self();
    return g_driver.load(std::memory_order_acquire);
}

int open_driver() {
    if (g_driver.load(std::memory_order_relaxed) < 0) {
        g_driver.store(epoll_create1(EPOLL_CLOEXEC), std::memory_order_release);
    }
    return g_driver.load(std::memory_order_relaxed);
}

std::mutex& driver_mutex() {
    return g_driver_mutex;
}

bool usable_driver() {
    return driver_fd() > 0;
}

// ---- Fork ----------------------------------------------------------------------------------

// A child is a process of its own: it serves none of its parent's services and speaks
// through connections of its own, so it gets a driver of its own at the same descriptor.
void before_fork() {
    g_driver_mutex.lock();
    g_links_mutex.lock();
    g_endpoints_mutex.lock();
}

void after_fork_in_parent() {
    g_endpoints_mutex.unlock();
    g_links_mutex.unlock();
    g_driver_mutex.unlock();
}

void after_fork_in_child() {
    for (auto& entry : endpoints()) {
        if (!entry.second.listener) close(entry.second.fd);
    }
    endpoints().clear();
    g_resting_listeners = 0;
    g_ready_count = 0;
    g_ready_next = 0;
    // A child that serves makes a spare of its own.
    if (g_spare >= 0) close(g_spare);
    g_spare = -1;
    links().clear();
    const int driver = g_driver.load();
    if (driver > 0) reopen_at(driver, epoll_create1(EPOLL_CLOEXEC));
    const int wake = g_wake.load();
    if (wake >= 0) {
        reopen_at(wake, eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        if (driver > 0) {
            epoll_event event = {};
            event.events = EPOLLIN;
            event.data.u64 = kWakeKey;
            epoll_ctl(driver, EPOLL_CTL_ADD, wake, &event);
        }
    }
    g_endpoints_mutex.unlock();
    g_links_mutex.unlock();
    g_driver_mutex.unlock();
}

sp<IBinder> connect_to(const Address& address) {
    if (!usable_driver()) return nullptr;
    const std::lock_guard<std::mutex> lock(g_links_mutex);
    const auto found = links().find(address.name());
    if (found != links().end()) {
        if (found->second->alive()) return found->second;
        links().erase(found);
    }
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return nullptr;
    // Beyond the system's cap only with privilege; either way the send never waits.
    if (setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &kQueueBytes, sizeof(kQueueBytes)) != 0) {
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kQueueBytes, sizeof(kQueueBytes));
    }
    // A socket that nobody listens on any more is what a dead service leaves behind; a
    // stopped one whose backlog is full is there, but cannot be had at once.
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address.socket), address.size) != 0) {
        close(fd);
        return nullptr;
    }
    const sp<RemoteBinder> binder = new RemoteBinder(fd);
    links().emplace(std::string(address.name()), binder);
    return binder;
}

ServiceSocket::ServiceSocket(int lock_fd, int socket_fd, const Address& address)
    : lock_fd_(lock_fd), socket_fd_(socket_fd), address_(address) {}

ServiceSocket::~ServiceSocket() {
    {
        const std::lock_guard<std::mutex> lock(g_endpoints_mutex);
        uint64_t service = 0;
        for (auto at = endpoints().begin(); at != endpoints().end();) {
            const auto next = std::next(at);
            if (at->second.listener && at->second.fd == socket_fd_) {
                service = at->first;
                drop_endpoint(at);
            }
            at = next;
        }
        // Its callers see their connections end, as a binder's callers see it die.
        for (auto at = endpoints().begin(); at != endpoints().end();) {
            const auto next = std::next(at);
            if (!at->second.listener && at->second.service == service) drop_endpoint(at);
            at = next;
        }
    }
    // The name is still ours while we hold its lock: no other service can have taken it.
    unlink(address_.socket.sun_path);
    close(socket_fd_);
    close(lock_fd_);
    wake();
}

status_t listen_at(const Address& address, const sp<IBinder>& binder,
                   std::unique_ptr<ServiceSocket>* service) {
    if (!usable_driver()) return -EBADF;
    char lock_path[PATH_MAX];
    if (!join_path(lock_path, sizeof(lock_path), ".", address.name(), ".lock")) {
        return android::BAD_VALUE;
    }
    // Held for the life of the service, so that a live one keeps its name even while it is
    // stopped, and given back by the kernel when it dies.
    const int lock_fd = open(lock_path, O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (lock_fd < 0) return -errno;
    if (flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        close(lock_fd);
        return error == EWOULDBLOCK ? android::ALREADY_EXISTS : -error;
    }
    remove_stale_folders(address.name());
    int socket_fd = -1;
    bool listening = false;
    const auto fail = [&](status_t status) {
        if (listening) drop_listener(socket_fd);
        if (socket_fd >= 0) close(socket_fd);
        close(lock_fd);
        return status;
    };
    struct stat existing;
    if (lstat(address.socket.sun_path, &existing) == 0 && !S_ISSOCK(existing.st_mode)) {
        return fail(android::ALREADY_EXISTS);
    }

    // Bound and opened to everyone inside a folder of our own, then renamed into place: the
    // mode is never set through a path that somebody else could swap.
    const PrivateFolder folder(address.name());
    sockaddr_un bound;
    if (!folder.ok()) return fail(-errno);
    if (!folder.socket_address(&bound)) return fail(android::BAD_VALUE);
    socket_fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (socket_fd < 0) return fail(-errno);
    const int on = 1;
    if (setsockopt(socket_fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof(on)) != 0 ||
        bind(socket_fd, reinterpret_cast<const sockaddr*>(&bound), sizeof(bound)) != 0 ||
        chmod(bound.sun_path, 0666) != 0 || listen(socket_fd, SOMAXCONN) != 0) {
        return fail(-errno);
    }
    if (const int error = hold_serving_descriptors(g_driver.load()); error != 0) {
        return fail(error);
    }
    {
        const std::lock_guard<std::mutex> lock(g_endpoints_mutex);
        listening = add_endpoint(true, socket_fd, 0, binder);
    }
    if (!listening) return fail(-errno);
    // Replaces the socket that a dead service left, atomically.
    if (rename(bound.sun_path, address.socket.sun_path) != 0) return fail(-errno);
    service->reset(new ServiceSocket(lock_fd, socket_fd, address));
    wake();
    return android::OK;
}

bool next_transaction(std::vector<uint8_t>* buffer, Incoming* incoming) {
    const int driver = driver_fd();
    if (driver <= 0) return false;
    // Held already by a process that registered a service; made here for one that serves
    // nothing yet.
    if (!hold_wake(driver)) return false;
    {
        const std::lock_guard<std::mutex> lock(g_endpoints_mutex);
        if (!g_draining.load()) hold_spare();
    }
    buffer->resize(sizeof(TransactionHeader) + kMaxTransaction);

    // The stop flag is read after the wake descriptor exists, so a stop that came earlier is
    // seen here and a later one wakes the wait.
    while (!g_stopped.load()) {
        int timeout_ms = -1;
        {
            const std::lock_guard<std::mutex> lock(g_endpoints_mutex);
            while (!g_draining.load() && g_ready_next < g_ready_count) {
                if (handle_ready(g_ready[g_ready_next++].data.u64, buffer, incoming)) return true;
            }
            if (g_draining.load()) {
                if (drain_one(buffer, incoming)) return true;
                g_stopped.store(true);
                return false;
            }
            if (g_resting_listeners > 0) timeout_ms = kListenerRestMs;
        }
        epoll_event events[kReadyEvents];
        const int ready = epoll_wait(driver, events, kReadyEvents, timeout_ms);
        if (ready < 0) {
            // A signal: its handler may just have asked to stop.
            if (errno == EINTR) continue;
            return false;
        }
        const std::lock_guard<std::mutex> lock(g_endpoints_mutex);
        if (ready == 0) wake_listeners();
        std::copy(events, events + ready, g_ready);
        g_ready_count = ready;
        g_ready_next = 0;
    }
    return false;
}

bool stop_when_readable(int fd) {
    const int driver = driver_fd();
    if (driver <= 0) return false;
    epoll_event event = {};
    event.events = EPOLLIN;
    event.data.u64 = kStopKey;
    return epoll_ctl(driver, EPOLL_CTL_ADD, fd, &event) == 0;
}

void stop() {
    g_stopped.store(true);
    wake();
}

// Async-signal-safe: an atomic load and a write.
void wake() {
    const int fd = g_wake.load();
    if (fd < 0) return;
    const uint64_t one = 1;
    const ssize_t ignored = write(fd, &one, sizeof(one));
    (void)ignored;
}

}  // namespace host::transport

namespace host {

int binder_driver_fd() {
    return transport::g_driver.load();
}

void stop_thread_pool() {
    transport::stop();
}

bool stop_thread_pool_when_readable(int fd) {
    return transport::stop_when_readable(fd);
}

void set_refused_transaction_sink(RefusedTransactionSink sink, void* cookie) {
    transport::g_refused_cookie.store(cookie);
    transport::g_refused_sink.store(sink);
}

}  // namespace host
