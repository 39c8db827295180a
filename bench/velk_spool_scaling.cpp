// Spool throughput against the number of writer processes: N real processes append at once
// for a fixed time, through velk_send_message (library) or the bare sequence of system calls
// (bare), and the records of all of them per second are counted. Rounds of the two modes
// alternate so that both see the same machine.
//
// velk_spool_scaling [--seconds S] [--rounds R] [--writers 1,2,4,8,16] [--detail BYTES]
// prints CSV: writers,mode,round,records_per_second. Exits 1 when a writer failed a call or the
// spool lost a record.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/bare_routes.h"
#include "support/bench_device.h"
#include "support/timing.h"
#include "velk.h"

namespace {

enum class Mode { kLibrary, kBare };

struct Options {
    double seconds = 0.5;
    int rounds = 3;
    std::vector<int> writers = {1, 2, 4, 8, 16};
    size_t detail = 10;
};

// One writer: waits for the start, appends until the deadline, reports its count (or -1).
[[noreturn]] void write_until(Mode mode, int start_fd, int result_fd, double seconds,
                              const std::string& detail) {
    const std::string record = bench::spool_record(detail);
    char go = 0;
    if (read(start_fd, &go, 1) < 0) _exit(1);
    const double deadline = bench::now_ns() + seconds * 1e9;
    long records = 0;
    while (bench::now_ns() < deadline) {
        const int result =
                mode == Mode::kLibrary
                        ? velk_send_message(bench::kFeature, detail.c_str(), bench::kValue)
                        : bench::bare_spool_append(record.data(), record.size());
        if (result != 0) {
            records = -1;
            break;
        }
        ++records;
    }
    const ssize_t written = write(result_fd, &records, sizeof(records));
    _exit(written == sizeof(records) ? 0 : 1);
}

// Records per second of |count| writers at once, or a negative number when one failed.
double run_round(Mode mode, int count, const Options& options, const std::string& detail) {
    bench::truncate_spool();
    int start[2];
    int results[2];
    if (pipe2(start, O_CLOEXEC) != 0 || pipe2(results, O_CLOEXEC) != 0) return -1;
    std::vector<pid_t> children;
    for (int i = 0; i < count; ++i) {
        const pid_t pid = fork();
        if (pid == 0) {
            close(start[1]);
            close(results[0]);
            write_until(mode, start[0], results[1], options.seconds, detail);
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
    // Every record counted is in the file, whole: nothing lost, nothing interleaved.
    failed = !bench::spool_holds(total, bench::spool_record(detail).size()) || failed;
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
        if (name == "--seconds") {
            options->seconds = strtod(value, nullptr);
        } else if (name == "--rounds") {
            options->rounds = atoi(value);
        } else if (name == "--writers") {
            options->writers = parse_list(value);
        } else if (name == "--detail") {
            options->detail = strtoul(value, nullptr, 10);
        } else {
            return false;
        }
    }
    return argc % 2 == 1 && options->seconds > 0 && options->rounds > 0 &&
           !options->writers.empty() && options->detail <= 4095;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse(argc, argv, &options)) {
        fprintf(stderr,
                "usage: velk_spool_scaling [--seconds S] [--rounds R] [--writers 1,2,4] "
                "[--detail BYTES]\n");
        return 2;
    }
    bench::prepare_device(bench::DeviceState::kBeforeBoot);
    const std::string failed = bench::become_spool_user();
    if (!failed.empty()) {
        fprintf(stderr, "velk_spool_scaling: cannot become UID 1203: %s\n", failed.c_str());
        return 1;
    }
    const std::string detail = bench::detail_of(options.detail);
    printf("writers,mode,round,records_per_second\n");
    int status = 0;
    for (const int count : options.writers) {
        for (int round = 0; round < options.rounds; ++round) {
            for (const Mode mode : {Mode::kLibrary, Mode::kBare}) {
                const double rate = run_round(mode, count, options, detail);
                if (rate < 0) status = 1;
                printf("%d,%s,%d,%.0f\n", count, mode == Mode::kLibrary ? "library" : "bare", round,
                       rate);
                fflush(stdout);
            }
        }
    }
    return status;
}
