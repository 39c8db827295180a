// What this process has sent to the velk service and the service has not read yet, as the
// kernel counts it. The host binder keeps one connected SOCK_SEQPACKET socket per service that a
// process calls, and the benchmarks call only velk, so that socket is the process's one such.
#pragma once

namespace bench {

class ServiceQueue {
  public:
    // Waits, for at most 10 s, until the service has read every transaction that this process
    // sent it; at once when the process has no connection to it, so has sent nothing. False
    // when the wait ran out, or the process holds more than one connection.
    bool wait_until_read();

  private:
    int fd_ = -1;  // the host binder's, found at the first wait; not ours to close
};

}  // namespace bench
