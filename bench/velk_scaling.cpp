// Throughput against the number of processes that send at once, on either route: N real
// processes send for a fixed time, through velk_send_message (library) or the bare calls of the
// route (bare), and the messages of all of them per second are counted. Rounds of the two modes
// alternate so that both see the same machine.
//
// --route spool (the default): before boot, as the whitelisted user, every process appends to
// the spool file; the bare side is bench::bare_spool_append. Each round checks that the spool
// holds every record counted, whole.
// --route service: after boot, every process sends to one velk-service process; the bare side
// is bench::BareSend::send. Each sender waits until the service has read its last message
// before it sends the next, so that the queue holds at most one message per sender and no send
// is refused for a full queue; a send that fails, or a transaction that the service refused,
// fails the round.
//
// velk_scaling [--route spool|service] [--seconds S] [--rounds R] [--processes 1,2,4,8,16]
// [--detail BYTES] prints CSV: route,processes,mode,round,per_second. Exits 1 when a round
// failed.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support/bare_routes.h"
#include "support/bench_device.h"
#include "support/service_queue.h"
#include "support/timing.h"
#include "velk.h"

namespace {

enum class Route { kSpool, kService };
enum class Mode { kLibrary, kBare };

struct Options {
    Route route = Route::kSpool;
    double seconds = 0.5;
    int rounds = 3;
    std::vector<int> processes = {1, 2, 4, 8, 16};
    size_t detail = 10;
};

// One sender: waits for the start, sends until the deadline, reports its count (or -1).
[[noreturn]] void send_until(Route route, Mode mode, int start_fd, int result_fd, double seconds,
                             const std::string& detail) {
    const std::string record = bench::spool_record(detail);
    // Built before the start, as the record is: only the sends are the round's.
    const bench::BareSend bare_send(bench::kFeature, detail.c_str(), bench::kValue);
    bench::ServiceQueue queue;
    char go = 0;
    if (read(start_fd, &go, 1) < 0) _exit(1);
    const double deadline = bench::now_ns() + seconds * 1e9;
    long sent = 0;
    while (bench::now_ns() < deadline) {
        int result = 0;
        if (mode == Mode::kLibrary) {
            result = velk_send_message(bench::kFeature, detail.c_str(), bench::kValue);
        } else if (route == Route::kSpool) {
            result = bench::bare_spool_append(record.data(), record.size());
        } else {
            result = bare_send.send();
        }
        if (result != 0 || (route == Route::kService && !queue.wait_until_read())) {
            sent = -1;
            break;
        }
        ++sent;
    }
    const ssize_t written = write(result_fd, &sent, sizeof(sent));
    _exit(written == sizeof(sent) ? 0 : 1);
}

// Messages per second of |count| senders at once, or a negative number when one failed.
double run_round(Mode mode, int count, const Options& options, const std::string& detail,
                 const bench::ServedDevice* device) {
    bench::truncate_spool();
    const size_t refused_before = device != nullptr ? device->service_refusals() : 0;
    int start[2];
    int results[2];
    if (pipe2(start, O_CLOEXEC) != 0 || pipe2(results, O_CLOEXEC) != 0) return -1;
    std::vector<pid_t> children;
    for (int i = 0; i < count; ++i) {
        const pid_t pid = fork();
        if (pid == 0) {
            close(start[1]);
            close(results[0]);
            send_until(options.route, mode, start[0], results[1], options.seconds, detail);
        }
        if (pid > 0) children.push_back(pid);
    }
    close(start[0]);
    close(results[1]);
    // Closing the start pipe wakes every writer at once.
    close(start[1]);
    long total = 0;
    bool failed = static_cast<int>(children.size()) != count;
    for (size_t i = 0; i < children.size(); ++i) {
        long records = 0;
        if (read(results[0], &records, sizeof(records)) != sizeof(records) || records < 0) {
            failed = true;
            continue;
        }
        total += records;
    }
    close(results[0]);
    for (const pid_t child : children) {
        int status = 0;
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        failed = failed || !WIFEXITED(status) || WEXITSTATUS(status) != 0;
    }
    if (device != nullptr) {
        const size_t refused = device->service_refusals() - refused_before;
        if (refused != 0) {
            fprintf(stderr, "velk_scaling: the service refused %zu transactions\n", refused);
            failed = true;
        }
    }
    // Before boot every record counted is in the file, whole: nothing lost, nothing
    // interleaved; after boot nothing may be in it.
    const long spooled = options.route == Route::kSpool ? total : 0;
    failed = !bench::spool_holds(spooled, bench::spool_record(detail).size()) || failed;
    return failed ? -1 : static_cast<double>(total) / options.seconds;
}

std::vector<int> parse_list(const char* text) {
    std::vector<int> values;
    for (const char* at = text; *at != '\0';) {
        char* end = nullptr;
        const long value = strtol(at, &end, 10);
        if (end == at || value <= 0 || value > 256) return {};
        values.push_back(static_cast<int>(value));
        at = *end == ',' ? end + 1 : end;
        if (*end != ',' && *end != '\0') return {};
    }
    return values;
}

bool parse(int argc, char** argv, Options* options) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const char* value = argv[i + 1];
        if (name == "--route") {
            if (strcmp(value, "spool") == 0) {
                options->route = Route::kSpool;
            } else if (strcmp(value, "service") == 0) {
                options->route = Route::kService;
            } else {
                return false;
            }
        } else if (name == "--seconds") {
            options->seconds = strtod(value, nullptr);
        } else if (name == "--rounds") {
            options->rounds = atoi(value);
        } else if (name == "--processes") {
            options->processes = parse_list(value);
        } else if (name == "--detail") {
            options->detail = strtoul(value, nullptr, 10);
        } else {
            return false;
        }
    }
    return argc % 2 == 1 && options->seconds > 0 && options->rounds > 0 &&
           !options->processes.empty() && options->detail <= 4095;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse(argc, argv, &options)) {
        fprintf(stderr,
                "usage: velk_scaling [--route spool|service] [--seconds S] [--rounds R] "
                "[--processes 1,2,4] [--detail BYTES]\n");
        return 2;
    }
    // After boot the device has its service; before boot the senders are the whitelisted user.
    std::unique_ptr<bench::ServedDevice> device;
    if (options.route == Route::kService) {
        device = std::make_unique<bench::ServedDevice>();
        if (!device->failure().empty()) {
            fprintf(stderr, "velk_scaling: %s\n", device->failure().c_str());
            return 1;
        }
    } else {
        bench::prepare_device(bench::DeviceState::kBeforeBoot);
        const std::string failed = bench::become_spool_user();
        if (!failed.empty()) {
            fprintf(stderr, "velk_scaling: cannot become UID 1203: %s\n", failed.c_str());
            return 1;
        }
    }
    const char* const route = options.route == Route::kSpool ? "spool" : "service";
    const std::string detail = bench::detail_of(options.detail);
    printf("route,processes,mode,round,per_second\n");
    int status = 0;
    for (const int count : options.processes) {
        for (int round = 0; round < options.rounds; ++round) {
            for (const Mode mode : {Mode::kLibrary, Mode::kBare}) {
                const double rate = run_round(mode, count, options, detail, device.get());
                if (rate < 0) status = 1;
                printf("%s,%d,%s,%d,%.0f\n", route, count,
                       mode == Mode::kLibrary ? "library" : "bare", round, rate);
                fflush(stdout);
            }
        }
    }
    return status;
}
