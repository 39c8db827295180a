// velk_first_call library|bare CALLS [REGIME [PRIMED]]: sends 1 + CALLS messages (feature
// "ABCD", a 10 B detail, value -42) from a process that has done nothing else yet, through
// velk_send_message or as bench::bare_message does, and prints the nanoseconds of the first and
// the median of the others: "FIRST LATER". Whatever the process's start cost (loading, static
// initialisers) is not in either. After boot what a later message costs depends on whether it
// finds the service busy or asleep, so the messages follow a REGIME, the clock stopped between
// them: paced (the default), each waits until the service has read the last one, then 20 µs
// more, busy; idle, the same wait, then 1 ms asleep, so that the service is asleep again;
// back-to-back, no wait. What the first message pays once can be paid before it, untimed
// (PRIMED): properties reads the two properties that the message reads, so that their areas
// are mapped; connection does that, then looks "velk" up, which connects to the service; none
// (the default) pays nothing before. Exits 1 when a message was neither sent nor spooled.
//
// Under callgrind the counts of the first message and of the later ones are dumped apart
// ("first message", "later messages"): scripts/bench breaks the first one down from them.
#include <binder/IBinder.h>
#include <binder/IServiceManager.h>
#include <sys/system_properties.h>
#include <time.h>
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

enum class Regime { kPaced, kIdle, kBackToBack };

bool parse_regime(const char* name, Regime* regime) {
    if (strcmp(name, "paced") == 0) {
        *regime = Regime::kPaced;
    } else if (strcmp(name, "idle") == 0) {
        *regime = Regime::kIdle;
    } else if (strcmp(name, "back-to-back") == 0) {
        *regime = Regime::kBackToBack;
    } else {
        return false;
    }
    return true;
}

// The pause after a message; false when the service did not read it.
bool settle(Regime regime, bench::ServiceQueue* queue) {
    if (regime == Regime::kBackToBack) return true;
    if (!queue->wait_until_read()) return false;
    if (regime == Regime::kPaced) {
        // Busy, so that this CPU stays as awake as the service's.
        const double end = bench::now_ns() + 20'000;
        while (bench::now_ns() < end) {
        }
    } else {
        const timespec pause{0, 1'000'000};
        nanosleep(&pause, nullptr);
    }
    return true;
}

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
    Regime regime = Regime::kPaced;
    Primed primed = Primed::kNone;
    if ((!library && (argc < 3 || strcmp(argv[1], "bare") != 0)) || calls <= 0 || argc > 5 ||
        (argc >= 4 && !parse_regime(argv[3], &regime)) ||
        (argc == 5 && !parse_primed(argv[4], &primed))) {
        fprintf(stderr,
                "usage: velk_first_call library|bare CALLS "
                "[paced|idle|back-to-back [none|properties|connection]]\n");
        return 2;
    }
    if (!prime(primed)) {
        fprintf(stderr, "velk_first_call: no velk service to connect to\n");
        return 1;
    }
    const std::string detail = bench::detail_of(10);
    std::vector<double> times;
    times.reserve(static_cast<size_t>(calls) + 1);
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
        if (!settle(regime, &queue)) {
            fprintf(stderr, "velk_first_call: the service did not read message %ld\n", i);
            return 1;
        }
    }
    CALLGRIND_DUMP_STATS_AT("later messages");
    // Back to back, the last messages may still be queued: the caller's check of the spool or
    // of the service must not race them.
    if (regime == Regime::kBackToBack && !queue.wait_until_read()) {
        fprintf(stderr, "velk_first_call: the service did not read the last messages\n");
        return 1;
    }
    printf("%.0f %.0f\n", times[0], bench::median({times.begin() + 1, times.end()}));
    return 0;
}
