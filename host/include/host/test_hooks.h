// Host only: the stand-ins' hooks for tests and for the emulated device's own tools, which have
// no platform counterpart: what a test may ask of the binder driver, the log and the property
// area beyond what the platform offers a program.
#pragma once

#include <utils/Errors.h>
#include <utils/String16.h>

#include <cstddef>
#include <cstdint>

namespace host {

// The process's binder driver descriptor, or -1 before its first use. A 0 here means the driver
// is unusable, as on the platform: every lookup and transaction fails.
int binder_driver_fd();

// How many times this process asked the service manager for a service (each try of a
// getService counts).
uint64_t service_lookups();

// Forgets a service that this process registered, removes its socket and lets its name go.
// NAME_NOT_FOUND when this process holds no service of that name.
android::status_t remove_service(const android::String16& name);

// Makes joinThreadPool return, now or as soon as it is entered, in every thread and for the
// rest of the process. Safe in a signal handler.
void stop_thread_pool();

// Makes joinThreadPool return once |fd| is readable (a signalfd, say), for the rest of the
// process, but only after handing over every transaction that callers of this process's
// services had queued by then; their later sends fail with DEAD_OBJECT. |fd| is only watched,
// never read or closed. False when the driver cannot watch it.
bool stop_thread_pool_when_readable(int fd);

// Packets that reach a service but are no transaction (too short for the header, too large,
// no sender credentials) are dropped; each is also told to |sink|, when set, from the thread
// that serves. Null stops the reports.
using RefusedTransactionSink = void (*)(const char* why, size_t size, void* cookie);
void set_refused_transaction_sink(RefusedTransactionSink sink, void* cookie);

// The log: each record goes to |sink| as well as to the logcat file; null stops the capture.
using LogSink = void (*)(int priority, const char* tag, const char* text, void* cookie);
void set_log_sink(LogSink sink, void* cookie);

// The property areas between two tests, as a fresh boot leaves them. Unsets every property of
// every context, "ro." ones included, in place: the area files stay, so every process that has
// one mapped keeps reading it and sees the change at its next read. Creates the areas when the
// device has none yet, and puts a new one in the place of a file that is no area of this build
// (whoever mapped that keeps it). Returns 0, or -1 with errno set.
int reset_properties();

// While on, defaultServiceManager() answers empty at once while no service manager runs,
// instead of waiting for one as the platform's does, so that a test reaches a caller's
// handling of an answer the platform never gives. For this process and the children that it
// forks from then on; off until a test turns it on.
void set_empty_service_manager_while_none_runs(bool on);

// The same for a program that a test starts: set in its environment (to anything), it turns
// the switch on when the program loads.
constexpr char kEmptyServiceManagerVariable[] = "VELK_TEST_EMPTY_SERVICE_MANAGER";

}  // namespace host
