// velk_first_call library|bare CALLS [REGIME [PRIMED [SERVICE_PID]]]: sends 1 + CALLS messages
// (feature "ABCD", a 10 B detail, value -42) from a process that has done nothing else yet, through
// velk_send_message or as bench::bare_message does, and prints the nanoseconds of the first and
// the median of the others: "FIRST LATER". Whatever the process's start cost (loading, static
// initialisers) is not in either. After boot what a later message costs depends on whether it
// finds the service busy or asleep, so the messages follow a REGIME, the clock stopped between
// them, as bench::SendRegime says: paced (the default), idle or back-to-back; the idle regime
// waits until every thread of the service (SERVICE_PID, the velk-service process) sleeps. What the
// first message pays once can be paid before it, untimed (PRIMED): properties reads the two
// properties that the message reads, so that their areas are mapped; connection does that, then
// looks "velk" up, which connects to the service; none (the default) pays nothing before. Exits 1
// when a message was neither sent nor spooled.
//
// Under callgrind the counts of the first message and of the later ones are dumped apart
// ("first message", "later messages"): scripts/bench breaks the first one down from them.
#include <binder/IBinder.h>
#include <binder/IServiceManager.h>
#include <sys/system_properties.h>
#include <utils/String16.h>
#include <valgrind/callgrind.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/bare_routes.h"
#include "support/service_queue.h"
#include "support/timing.h"
#include "velk.h"

namespace {

enum class Primed { kNone, kProperties, kConnection };

bool parse_primed(const char* name, Primed* primed) {
    if (strcmp(name, "none") == 0) {
        *primed = Primed::kNone;
    } else if (strcmp(name, "properties") == 0) {
        *primed = Primed::kProperties;
    } else if (strcmp(name, "connection") == 0) {
        *primed = Primed::kConnection;
    } else {
        return false;
    }
    return true;
}

// What the first message would otherwise pay; false when the lookup found no service.
bool prime(Primed primed) {
    if (primed == Primed::kNone) return true;
    char value[PROP_VALUE_MAX];
    __system_property_get("sys.boot_completed", value);
    __system_property_get("ro.factory.factory_binary", value);
    if (primed == Primed::kProperties) return true;
    const android::sp<android::IServiceManager> manager = android::defaultServiceManager();
    return manager != nullptr && manager->checkService(android::String16("velk")) != nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    const bool library = argc >= 3 && strcmp(argv[1], "library") == 0;
    const long calls = argc >= 3 ? strtol(argv[2], nullptr, 10) : 0;
    bench::SendRegime regime = bench::SendRegime::kPaced;
    Primed primed = Primed::kNone;
    const pid_t service = argc == 6 ? static_cast<pid_t>(strtol(argv[5], nullptr, 10)) : -1;
    if ((!library && (argc < 3 || strcmp(argv[1], "bare") != 0)) || calls <= 0 || argc > 6 ||
        (argc >= 4 && !bench::parse_regime(argv[3], &regime)) ||
        (argc >= 5 && !parse_primed(argv[4], &primed)) ||
        (regime == bench::SendRegime::kIdle && service <= 0)) {
        fprintf(stderr,
                "usage: velk_first_call library|bare CALLS "
                "[paced|idle|back-to-back [none|properties|connection [SERVICE_PID]]]\n"
                "(idle needs SERVICE_PID)\n");
        return 2;
    }
    if (!prime(primed)) {
        fprintf(stderr, "velk_first_call: no velk service to connect to\n");
        return 1;
    }
    const std::string detail = bench::detail_of(10);
    std::vector<double> times;
    times.reserve(static_cast<size_t>(calls) + 1);
    bench::Pacer pacer(regime, service);
    bench::ServiceQueue queue;
    // The clock's own first read is not the message's.
    bench::now_ns();
    for (long i = 0; i <= calls; ++i) {
        const double start = bench::now_ns();
        const int result =
                library ? velk_send_message(bench::kFeature, detail.c_str(), bench::kValue)
                        : bench::bare_message(bench::kFeature, detail.c_str(), bench::kValueText);
        times.push_back(bench::now_ns() - start);
        if (i == 0) CALLGRIND_DUMP_STATS_AT("first message");
        if (result != 0) {
            fprintf(stderr, "velk_first_call: message %ld gave %d\n", i, result);
            return 1;
        }
        if (regime != bench::SendRegime::kBackToBack && !pacer.settle()) {
            fprintf(stderr, "velk_first_call: message %ld was not settled\n", i);
            return 1;
        }
    }
    CALLGRIND_DUMP_STATS_AT("later messages");
    // Back to back, the last messages may still be queued: the caller's check of the spool or
    // of the service must not race them.
    if (regime == bench::SendRegime::kBackToBack && !queue.wait_until_read()) {
        fprintf(stderr, "velk_first_call: the service did not read the last messages\n");
        return 1;
    }
    printf("%.0f %.0f\n", times[0], bench::median({times.begin() + 1, times.end()}));
    return 0;
}
