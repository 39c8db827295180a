// The serving loop of the host binder: each transaction that reaches a service of this process
// is handed to its binder, with the sender as the calling identity.
#include <binder/IPCThreadState.h>
#include <binder/Parcel.h>
#include <unistd.h>

#include <vector>

#include "transport.h"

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
    std::vector<uint8_t> buffer;
    host::transport::Incoming incoming;
    while (host::transport::next_transaction(&buffer, &incoming)) {
        Parcel data;
        data.setData(incoming.data, incoming.size);
        // The caller's identity holds for this transaction only; a binder that calls another
        // local one meanwhile sees the same caller, as on the platform.
        const pid_t outer_pid = calling_pid_;
        const uid_t outer_uid = calling_uid_;
        calling_pid_ = incoming.sender_pid;
        calling_uid_ = incoming.sender_uid;
        Parcel reply;
        incoming.target->transact(incoming.header.code, data, &reply, incoming.header.flags);
        calling_pid_ = outer_pid;
        calling_uid_ = outer_uid;
        incoming.target = nullptr;
    }
}

}  // namespace android
