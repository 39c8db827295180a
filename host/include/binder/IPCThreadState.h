// Host stand-in for the platform's per-thread binder state: who is calling, and the loop that
// serves the services registered by this process.
#pragma once

#include <sys/types.h>

namespace android {

class IPCThreadState {
  public:
    static IPCThreadState* self();

    // The sender of the transaction being handled on this thread; this process outside of one.
    pid_t getCallingPid() const;
    uid_t getCallingUid() const;

    // Hands each transaction sent to this process's services to its binder, one at a time,
    // until host::stop_thread_pool() is called, or the descriptor given to
    // host::stop_thread_pool_when_readable() is readable and what was queued is handed over.
    void joinThreadPool(bool isMain = true);

    IPCThreadState(const IPCThreadState&) = delete;
    IPCThreadState& operator=(const IPCThreadState&) = delete;

  private:
    IPCThreadState();

    pid_t calling_pid_;
    uid_t calling_uid_;
};

}  // namespace android
