// What this process has sent to the velk service and the service has not read yet, as the
// kernel counts it, and the regimes that after-boot sends are timed in. The host binder keeps
// one connected SOCK_SEQPACKET socket per service that a process calls, and the benchmarks call
// only velk, so that socket is the process's one such.
#pragma once

#include <sys/types.h>

#include <vector>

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

// Whether the service meets a send busy or asleep. What a send costs depends on it: a sleeping
// service's CPU has to be woken, and the longer it slept the deeper.
enum class SendRegime {
    // After each send, until the service has read it, then kPacedPauseNs of busy wait: the
    // service has finished with the message and waits for the next, its CPU still awake.
    kPaced,
    // After each send, until the service has read it, then kIdleSleepNs asleep, the sender too,
    // repeated until every thread of the service sleeps: each send wakes a sleeping service.
    kIdle,
    // kBatch sends without a pause, timed together, the queue drained between batches: the
    // service may still be busy with the last send, and the queue may hold several.
    kBackToBack,
};

// Longer than the service takes to go back to sleep once it has read a message (velk_benchmark
// measures that before it starts), far shorter than the idle regime's sleep.
constexpr long kPacedPauseNs = 20'000;
constexpr long kIdleSleepNs = 1'000'000;
constexpr int kBatch = 32;  // a few dozen kilobytes at 700 B, far below the queue's megabyte

// "paced", "idle", "back-to-back".
const char* regime_name(SendRegime regime);
// The regime that regime_name gives |name| for; false for any other name.
bool parse_regime(const char* name, SendRegime* regime);

// The threads of a process, whose states say whether it sleeps: their stat files, opened at
// the first look and read again at each, one system call a thread.
class ThreadStates {
  public:
    explicit ThreadStates(pid_t pid) : pid_(pid) {}
    ~ThreadStates() { close_all(); }
    ThreadStates(const ThreadStates&) = delete;
    ThreadStates& operator=(const ThreadStates&) = delete;

    // Whether every thread is asleep (state S); false when none could be read. A thread that
    // ended, or one that started since, is found at the next look after rescan().
    bool asleep();
    void rescan() { close_all(); }

  private:
    void close_all();

    const pid_t pid_;
    std::vector<int> fds_;
};

// What a regime does, clock stopped, after a send (or a batch, back to back) until the next.
class Pacer {
  public:
    Pacer(SendRegime regime, pid_t service) : regime_(regime), threads_(service) {}
    // False, after a line on standard error, when the service did not read what was sent, or
    // in the idle regime did not fall asleep within a second.
    bool settle();

    // The idle regime's sends that found the service asleep after the first kIdleSleepNs, of
    // all; the paced regime's looks after the pause (one send in 64) that found it asleep.
    long asleep() const { return asleep_; }
    long looks() const { return looks_; }

  private:
    ServiceQueue queue_;
    const SendRegime regime_;
    ThreadStates threads_;
    long settled_ = 0;
    long asleep_ = 0;
    long looks_ = 0;
};

}  // namespace bench
