// How a transaction crosses processes on the host, in place of the binder driver. Not installed.
//
// A service listens on a SOCK_SEQPACKET socket at <device root>/binder/<name>. A process that
// calls it holds one connection to it, made at its first lookup and kept while the service
// lives; one packet is one transaction: a TransactionHeader, then the parcel's bytes. The
// receiver's queue on that connection is bounded in bytes, not in packets, as a binder
// receiver's async space is, and a one-way send never waits for room in it.
//
// The process's "driver" is one epoll descriptor, opened by the process state at the first
// use and kept for the life of the process, through which the serving loop waits for every
// service of the process. A driver on descriptor 0 is unusable, as on Android 9: every lookup,
// registration and transaction then fails.
#pragma once

#include <binder/IBinder.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

namespace host::transport {

// Where services listen. Without this folder there is no service manager.
constexpr char kServiceDir[] = VELK_DEVICE_ROOT "/binder";

// Each packet starts with this, in the sender's byte order.
struct TransactionHeader {
    uint32_t code;
    uint32_t flags;
};

// The largest transaction: a bigger one fails at the sender, as one larger than the
// receiver's whole async space does on the platform.
constexpr size_t kMaxTransaction = size_t{64} * 1024;

// The socket address of a service. Only plain printable names make one: nothing that could
// leave the service folder.
struct Address {
    sockaddr_un socket = {};
    socklen_t size = 0;
    size_t path_size = 0;  // of socket.sun_path, without its NUL
    size_t name_size = 0;  // the last name_size bytes of the path

    std::string_view name() const { return {socket.sun_path + path_size - name_size, name_size}; }
};
bool address_of(const android::String16& name, Address* address);

// The driver descriptor. Its first use makes the process state (ProcessState::self), which
// opens the driver or ends the process.
int driver_fd();
// False when the driver landed on descriptor 0.
bool usable_driver();

// For the process state only, while it holds driver_mutex(): opens the driver, once; -1 when
// it cannot be opened.
int open_driver();
std::mutex& driver_mutex();

// The binder of the live service listening at |address|, through this process's one
// connection to it; empty when nobody serves there. Answers at once: never waits for a
// service that is busy or stopped.
android::sp<android::IBinder> connect_to(const Address& address);

// The listening side of one service of this process; destroying it removes the service's
// socket and lets the name go.
class ServiceSocket {
  public:
    ~ServiceSocket();
    ServiceSocket(const ServiceSocket&) = delete;
    ServiceSocket& operator=(const ServiceSocket&) = delete;

  private:
    friend android::status_t listen_at(const Address&, const android::sp<android::IBinder>&,
                                       std::unique_ptr<ServiceSocket>*);
    ServiceSocket(int lock_fd, int socket_fd, const Address& address);

    const int lock_fd_;
    const int socket_fd_;
    const Address address_;
};

// Makes |binder| reachable at |address|, served by joinThreadPool. ALREADY_EXISTS when a
// live service, stopped or not, holds the name or a file that is no socket stands there;
// the socket of a service that died gives way. Only a process that can serve is made
// reachable: -EMFILE (or what else failed) when its descriptor limit leaves no room, beside
// the service's own, for the serving loop's wake and spare descriptors and one caller.
android::status_t listen_at(const Address& address, const android::sp<android::IBinder>& binder,
                            std::unique_ptr<ServiceSocket>* service);

// One transaction that reached a service of this process.
struct Incoming {
    android::sp<android::IBinder> target;
    TransactionHeader header;
    const uint8_t* data;  // the parcel's bytes, valid until the next call
    size_t size;
    pid_t sender_pid;
    uid_t sender_uid;
};

// Waits for the next transaction of any service of this process. False once stop() was
// called, or when the driver is unusable. Packets that are no transaction are refused (see
// set_refused_transaction_sink) and waited past.
bool next_transaction(std::vector<uint8_t>* buffer, Incoming* incoming);

// Makes next_transaction return false, now and from then on. Async-signal-safe.
void stop();

// Makes next_transaction stop once |fd| is readable: it then hands over every transaction that
// a connection already holds, refusing any more, and returns false from then on. |fd| is only
// watched, never read or closed. False when the driver cannot watch it.
bool stop_when_readable(int fd);

// Wakes next_transaction to look at the set of services again.
void wake();

// Fork handlers: before_fork takes every lock of the transport, the others give them back, and
// the child's gets a driver of its own and forgets its parent's connections and services.
// Registered once, at load, by the service manager, whose lock comes first.
void before_fork();
void after_fork_in_parent();
void after_fork_in_child();

}  // namespace host::transport
