// The serving loop of the host binder: one datagram is one transaction, handed to the binder of
// the socket it arrived on, with the sender's credentials as the calling identity.
#include <binder/IPCThreadState.h>
#include <binder/Parcel.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "host/binder_transport.h"
#include "transport.h"

namespace {

using host::internal::RegisteredService;
using host::internal::TransactionHeader;

// Larger than any parcel the host sends; anything bigger is refused rather than cut.
constexpr size_t kMaxDatagram = size_t{64} * 1024;

std::atomic<bool> g_stop{false};
// Wakes the loop out of poll; made by the first joinThreadPool and kept for the life of the
// process, so that a signal handler never writes to a descriptor that was closed and reused.
std::atomic<int> g_wake_fd{-1};

std::atomic<host::RefusedDatagramSink> g_refused_sink{nullptr};
std::atomic<void*> g_refused_cookie{nullptr};

void refuse(const char* why, size_t size) {
    if (const host::RefusedDatagramSink sink = g_refused_sink.load()) {
        sink(why, size, g_refused_cookie.load());
    }
}

int wake_fd() {
    static std::once_flag made;
    std::call_once(made, [] { g_wake_fd.store(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)); });
    return g_wake_fd.load();
}

// Async-signal-safe: an atomic load and a write.
void signal_wake() {
    const int fd = g_wake_fd.load();
    if (fd < 0) return;
    const uint64_t one = 1;
    const ssize_t ignored = write(fd, &one, sizeof(one));
    (void)ignored;
}

void drain_wake(int fd) {
    uint64_t count = 0;
    while (read(fd, &count, sizeof(count)) > 0) {
    }
}

// Descriptors passed along with a datagram would otherwise stay open in this process.
void close_passed_descriptors(msghdr* message) {
    for (cmsghdr* part = CMSG_FIRSTHDR(message); part != nullptr;
         part = CMSG_NXTHDR(message, part)) {
        if (part->cmsg_level != SOL_SOCKET || part->cmsg_type != SCM_RIGHTS) continue;
        const size_t count = (part->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; ++i) {
            int fd = -1;
            memcpy(&fd, CMSG_DATA(part) + i * sizeof(int), sizeof(int));
            close(fd);
        }
    }
}

const ucred* sender_of(msghdr* message) {
    for (cmsghdr* part = CMSG_FIRSTHDR(message); part != nullptr;
         part = CMSG_NXTHDR(message, part)) {
        if (part->cmsg_level == SOL_SOCKET && part->cmsg_type == SCM_CREDENTIALS &&
            part->cmsg_len == CMSG_LEN(sizeof(ucred))) {
            return reinterpret_cast<const ucred*>(CMSG_DATA(part));
        }
    }
    return nullptr;
}

}  // namespace

namespace android {

IPCThreadState::IPCThreadState() : calling_pid_(getpid()), calling_uid_(getuid()) {}

IPCThreadState* IPCThreadState::self() {
    static thread_local IPCThreadState state;
    return &state;
}

pid_t IPCThreadState::getCallingPid() const {
    return calling_pid_;
}

uid_t IPCThreadState::getCallingUid() const {
    return calling_uid_;
}

void IPCThreadState::joinThreadPool(bool /*isMain*/) {
    const int wake = wake_fd();
    if (wake < 0) return;
    std::vector<uint8_t> buffer(kMaxDatagram);
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred)) + CMSG_SPACE(16 * sizeof(int))];

    // The stop flag is read after the wake descriptor exists, so a stop that came earlier is
    // seen here and a later one wakes poll.
    while (!g_stop.load()) {
        const std::vector<RegisteredService> services = host::internal::registered_services();
        std::vector<pollfd> polled;
        polled.push_back({wake, POLLIN, 0});
        for (const RegisteredService& service : services) {
            polled.push_back({service.socket->get(), POLLIN, 0});
        }
        if (poll(polled.data(), polled.size(), -1) < 0) {
            // A signal: its handler may just have asked to stop.
            if (errno == EINTR) continue;
            return;
        }
        if (polled[0].revents != 0) {
            drain_wake(wake);
            continue;
        }
        for (size_t i = 0; i < services.size(); ++i) {
            if ((polled[i + 1].revents & POLLIN) == 0) continue;
            iovec part = {buffer.data(), buffer.size()};
            msghdr message = {};
            message.msg_iov = &part;
            message.msg_iovlen = 1;
            message.msg_control = control;
            message.msg_controllen = sizeof(control);
            const ssize_t got = recvmsg(polled[i + 1].fd, &message,
                                        MSG_DONTWAIT | MSG_CMSG_CLOEXEC | MSG_TRUNC);
            if (got < 0) continue;
            close_passed_descriptors(&message);
            const size_t size = static_cast<size_t>(got);
            const ucred* const sender = sender_of(&message);
            if ((message.msg_flags & MSG_TRUNC) != 0) {
                refuse("datagram larger than any transaction", size);
                continue;
            }
            if (size < sizeof(TransactionHeader)) {
                refuse("datagram shorter than a transaction header", size);
                continue;
            }
            if (sender == nullptr) {
                refuse("datagram without sender credentials", size);
                continue;
            }
            TransactionHeader header;
            memcpy(&header, buffer.data(), sizeof(header));
            Parcel data;
            if (data.setData(buffer.data() + sizeof(header), size - sizeof(header)) != OK) {
                refuse("datagram that does not fit a parcel", size);
                continue;
            }
            // The caller's identity holds for this transaction only; a binder that calls
            // another local one meanwhile sees the same caller, as on the platform.
            const pid_t outer_pid = calling_pid_;
            const uid_t outer_uid = calling_uid_;
            calling_pid_ = sender->pid;
            calling_uid_ = sender->uid;
            Parcel reply;
            services[i].binder->transact(header.code, data, &reply, header.flags);
            calling_pid_ = outer_pid;
            calling_uid_ = outer_uid;
        }
    }
}

}  // namespace android

namespace host {

void stop_thread_pool() {
    g_stop.store(true);
    signal_wake();
}

void set_refused_datagram_sink(RefusedDatagramSink sink, void* cookie) {
    g_refused_cookie.store(cookie);
    g_refused_sink.store(sink);
}

}  // namespace host

namespace host::internal {

void wake_thread_pool() {
    signal_wake();
}

}  // namespace host::internal
