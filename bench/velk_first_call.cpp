// velk_first_call library|bare CALLS: sends 1 + CALLS messages (feature "ABCD", a 10 B detail,
// value -42) from a process that has done nothing else yet, through velk_send_message or as
// bench::bare_message does, and prints the nanoseconds of the first and the median of the
// others: "FIRST LATER". Whatever the process's start cost (loading, static initialisers) is
// not in either. After boot each message waits, untimed, until the service has read it, so
// that none finds an earlier one still queued. Exits 1 when a message was neither sent nor
// spooled.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/bare_routes.h"
#include "support/service_queue.h"
#include "support/timing.h"
#include "velk.h"

int main(int argc, char** argv) {
    const bool library = argc == 3 && strcmp(argv[1], "library") == 0;
    const long calls = argc == 3 ? strtol(argv[2], nullptr, 10) : 0;
    if ((!library && (argc != 3 || strcmp(argv[1], "bare") != 0)) || calls <= 0) {
        fprintf(stderr, "usage: velk_first_call library|bare CALLS\n");
        return 2;
    }
    const std::string detail = bench::detail_of(10);
    std::vector<double> times;
    bench::ServiceQueue queue;
    // The clock's own first read is not the message's.
    bench::now_ns();
    for (long i = 0; i <= calls; ++i) {
        const double start = bench::now_ns();
        const int result =
                library ? velk_send_message(bench::kFeature, detail.c_str(), bench::kValue)
                        : bench::bare_message(bench::kFeature, detail.c_str(), bench::kValueText);
        times.push_back(bench::now_ns() - start);
        if (result != 0) {
            fprintf(stderr, "velk_first_call: message %ld gave %d\n", i, result);
            return 1;
        }
        if (!queue.wait_until_read()) {
            fprintf(stderr, "velk_first_call: the service did not read message %ld\n", i);
            return 1;
        }
    }
    printf("%.0f %.0f\n", times[0], bench::median({times.begin() + 1, times.end()}));
    return 0;
}
