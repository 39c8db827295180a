// What a process pays once, library against bare, after boot (to a velk-service process) and
// before boot (as UID 1203): a whole `velk ABCD dddddddddd -42` process against a whole velk_bare
// process sending the same message (spawned and waited for), and inside a process that has done
// nothing else (its start excluded) the first message against the later ones (velk_first_call).
// The two sides take turns process by process; a side's figure is the median of its processes.
// Prints CSV (see bench::run_pairs).
//
// velk_per_process [--repetitions N] [--processes N]. Exits 1 when a process failed before
// boot, the spool lost a record, or an after-boot pair lost sends in every try.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fixture/program.h"
#include "support/bare_routes.h"
#include "support/bench_device.h"
#include "support/paired_runs.h"
#include "support/timing.h"

extern char** environ;

namespace {

using bench::Pair;
using bench::Timed;

// The later messages of a velk_first_call process.
constexpr int kLaterMessages = 20;
constexpr size_t kDetailSize = 10;

struct State {
    const char* name;  // in the pairs' names
    const char* boot_completed;
    bool may_lose_sends;
};

const State kStates[] = {{"AfterBoot", "1", true}, {"BeforeBoot", "0", false}};

// Nanoseconds from the spawn of |argv| to the end of the wait for it, or -1 when it did not
// exit 0.
double time_process(const std::vector<std::string>& argv) {
    std::vector<char*> words;
    words.reserve(argv.size() + 1);
    for (const std::string& word : argv) words.push_back(const_cast<char*>(word.c_str()));
    words.push_back(nullptr);
    const double start = bench::now_ns();
    pid_t pid = -1;
    if (posix_spawn(&pid, words[0], nullptr, nullptr, words.data(), environ) != 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    const double took = bench::now_ns() - start;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? took : -1;
}

// The figure of one run of velk_first_call: the first message's time, or the later ones'.
double time_first_call(const char* mode, bool first) {
    const test::Ran ran =
            test::run_program("velk_first_call", {mode, std::to_string(kLaterMessages)});
    double first_ns = 0;
    double later_ns = 0;
    if (ran.exit_status != 0 || sscanf(ran.out.c_str(), "%lf %lf", &first_ns, &later_ns) != 2) {
        return -1;
    }
    return first ? first_ns : later_ns;
}

// One process, timed by |time| (-1: it failed), on a device in |state|. Before boot the spool
// must then hold its |messages|, after boot nothing.
template <typename Time>
Timed run_process(const State& state, int messages, Time&& time) {
    bench::set_property("sys.boot_completed", state.boot_completed);
    bench::truncate_spool();
    Timed timed;
    const double ns = time();
    timed.ns_per_call = std::max(ns, 0.0);
    timed.failures = ns < 0;
    const size_t record_size = bench::spool_record(bench::detail_of(kDetailSize)).size();
    const long spooled = state.may_lose_sends || ns < 0 ? 0 : messages;
    timed.broken = !bench::spool_holds(spooled, record_size);
    return timed;
}

// The command line of |program| sending the message.
std::vector<std::string> sending(const char* program) {
    return {test::program_path(program), bench::kFeature, bench::detail_of(kDetailSize),
            bench::kValueText};
}

std::vector<Pair> pairs_of(const State& state, long processes) {
    const auto whole_processes = [&state](const char* program) {
        return [&state, argv = sending(program)](long) {
            return run_process(state, 1, [&argv] { return time_process(argv); });
        };
    };
    const auto first_calls = [&state](const char* mode, bool first) {
        return [&state, mode, first](long) {
            return run_process(state, 1 + kLaterMessages,
                               [mode, first] { return time_first_call(mode, first); });
        };
    };
    const std::string suffix = std::string("/") + state.name;
    // A slice is one process.
    const int slices = static_cast<int>(processes);
    return {
            {"Process" + suffix, whole_processes("velk"), whole_processes("velk_bare"), 1, slices,
             state.may_lose_sends},
            {"FirstMessage" + suffix, first_calls("library", true), first_calls("bare", true), 1,
             slices, state.may_lose_sends},
            {"LaterMessages" + suffix, first_calls("library", false), first_calls("bare", false), 1,
             slices, state.may_lose_sends},
    };
}

bool parse(int argc, char** argv, bench::PairOptions* options, long* processes) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        if (name == "--repetitions") {
            options->repetitions = atoi(argv[i + 1]);
        } else if (name == "--processes") {
            *processes = strtol(argv[i + 1], nullptr, 10);
        } else {
            return false;
        }
    }
    return argc % 2 == 1 && options->repetitions > 0 && *processes > 0;
}

}  // namespace

int main(int argc, char** argv) {
    bench::PairOptions options;
    long processes = 30;
    if (!parse(argc, argv, &options, &processes)) {
        fprintf(stderr, "usage: velk_per_process [--repetitions N] [--processes N]\n");
        return 2;
    }
    // Its processes inherit the user ID: before boot only the whitelisted one spools.
    const bench::ServedDevice device;
    if (!device.failure().empty()) {
        fprintf(stderr, "velk_per_process: %s\n", device.failure().c_str());
        return 1;
    }
    std::vector<Pair> pairs;
    for (const State& state : kStates) {
        for (Pair& pair : pairs_of(state, processes)) pairs.push_back(std::move(pair));
    }
    return bench::run_pairs(pairs, options, stdout) ? 0 : 1;
}
