// What a process pays once, library against bare, after boot (to a velk-service process) and
// before boot (as UID 1203): a whole `velk ABCD dddddddddd -42` process against a whole velk_bare
// process sending the same message (spawned and waited for), and inside a process that has done
// nothing else (its start excluded) the first message against the later ones (velk_first_call),
// after boot in each of its regimes (FirstMessage/AfterBoot/idle). Before boot both whole
// processes are also set against velk_minimal, the job in C with the C library alone, and that
// against velk_empty, a C program that does nothing. The two sides take turns process by
// process; a side's figure is the median of its processes. Prints CSV (see bench::run_pairs).
//
// velk_per_process [--repetitions N] [--processes N]. Exits 1 when a process failed before
// boot, the spool lost a record, or an after-boot pair lost sends in every try.
//
// velk_per_process --callgrind DIR runs the same processes once each under callgrind instead,
// with lazy binding and with LD_BIND_NOW=1 (as a device's -z now links them): velk_first_call
// counted inside the message's function (DIR/first.STATE.MODE.BINDING, its dumps .1 for the
// first message and .2 for the later ones), and whole processes (DIR/process.STATE.PROGRAM.
// BINDING). DIR must be writable by UID 1203.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
    // How velk_first_call runs: each gives a FirstMessage pair, and with |later| a
    // LaterMessages pair too, named by the state and |name| ("FirstMessage/AfterBoot/idle").
    struct FirstCall {
        const char* name;
        const char* regime;
        const char* primed;
        bool bind_now;
        bool later;
    };
    std::vector<FirstCall> first_calls;
};

const State kStates[] = {
        {"AfterBoot",
         "1",
         true,
         {{"/paced", "paced", "none", false, true},
          {"/idle", "idle", "none", false, true},
          {"/back-to-back", "back-to-back", "none", false, true},
          {"/paced/properties-primed", "paced", "properties", false, false},
          {"/paced/connection-primed", "paced", "connection", false, false},
          {"/paced/bind-now", "paced", "none", true, false}}},
        // Before boot there is no service to find busy or asleep.
        {"BeforeBoot",
         "0",
         false,
         {{"", "back-to-back", "none", false, true},
          {"/properties-primed", "back-to-back", "properties", false, false},
          {"/bind-now", "back-to-back", "none", true, false}}},
};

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
double time_first_call(const char* mode, const State::FirstCall& how, bool first, pid_t service) {
    // The loader binds every symbol at load, as a device's -z now links do.
    if (how.bind_now) setenv("LD_BIND_NOW", "1", 1);
    const test::Ran ran =
            test::run_program("velk_first_call", {mode, std::to_string(kLaterMessages), how.regime,
                                                  how.primed, std::to_string(service)});
    if (how.bind_now) unsetenv("LD_BIND_NOW");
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

std::vector<Pair> pairs_of(const State& state, long processes, pid_t service) {
    const auto whole_processes = [&state](const char* program, int messages = 1) {
        return [&state, messages, argv = sending(program)](long) {
            return run_process(state, messages, [&argv] { return time_process(argv); });
        };
    };
    const auto first_calls = [&state, service](const char* mode, const State::FirstCall& how,
                                               bool first) {
        return [&state, mode, how, first, service](long) {
            return run_process(state, 1 + kLaterMessages, [mode, how, first, service] {
                return time_first_call(mode, how, first, service);
            });
        };
    };
    const std::string suffix = std::string("/") + state.name;
    // A slice is one process.
    const int slices = static_cast<int>(processes);
    const bool lossy = state.may_lose_sends;
    std::vector<Pair> pairs = {
            {"Process" + suffix, whole_processes("velk"), whole_processes("velk_bare"), 1, slices,
             lossy},
    };
    for (const State::FirstCall& how : state.first_calls) {
        const std::string name = suffix + how.name;
        pairs.push_back({"FirstMessage" + name, first_calls("library", how, true),
                         first_calls("bare", how, true), 1, slices, lossy});
        if (!how.later) continue;
        pairs.push_back({"LaterMessages" + name, first_calls("library", how, false),
                         first_calls("bare", how, false), 1, slices, lossy});
    }
    if (!lossy) {
        // The floors in C: the job with the C library alone, and no job.
        pairs.push_back({"ProcessMinimal" + suffix, whole_processes("velk"),
                         whole_processes("velk_minimal"), 1, slices, lossy});
        pairs.push_back({"BareMinimal" + suffix, whole_processes("velk_bare"),
                         whole_processes("velk_minimal"), 1, slices, lossy});
        pairs.push_back({"MinimalEmpty" + suffix, whole_processes("velk_minimal"),
                         whole_processes("velk_empty", 0), 1, slices, lossy});
    }
    return pairs;
}

// Runs |argv| once under callgrind, which writes |out|, with LD_BIND_NOW=1 when |bind_now|:
// false, after a line on standard error, when it did not exit 0 or the spool does not hold
// |messages| (none after boot).
bool run_callgrind(const State& state, const std::string& out, bool bind_now,
                   const std::vector<std::string>& options, const std::vector<std::string>& argv,
                   int messages) {
    std::vector<std::string> words = {"valgrind", "--tool=callgrind", "--collect-systime=yes",
                                      "--callgrind-out-file=" + out, "--log-file=" + out + ".log"};
    words.insert(words.end(), options.begin(), options.end());
    words.insert(words.end(), argv.begin(), argv.end());
    std::vector<char*> args;
    for (std::string& word : words) args.push_back(word.data());
    args.push_back(nullptr);
    std::vector<std::string> variables;
    for (char** at = environ; *at != nullptr; ++at) {
        if (strncmp(*at, "LD_BIND_NOW=", 12) != 0) variables.emplace_back(*at);
    }
    if (bind_now) variables.emplace_back("LD_BIND_NOW=1");
    std::vector<char*> env;
    for (std::string& variable : variables) env.push_back(variable.data());
    env.push_back(nullptr);
    const Timed timed = run_process(state, state.may_lose_sends ? 0 : messages, [&] {
        pid_t pid = -1;
        if (posix_spawnp(&pid, "valgrind", nullptr, nullptr, args.data(), env.data()) != 0) {
            return -1.0;
        }
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0.0 : -1.0;
    });
    if (timed.failures == 0 && !timed.broken) return true;
    fprintf(stderr, "velk_per_process: %s failed under callgrind (%s.log)\n", argv[0].c_str(),
            out.c_str());
    return false;
}

bool count_under_callgrind(const std::string& dir) {
    struct Whole {
        const char* program;
        int messages;
        bool after_boot;
    };
    const Whole kWhole[] = {{"velk", 1, true},          {"velk_bare", 1, true},
                            {"velk", 1, false},         {"velk_bare", 1, false},
                            {"velk_minimal", 1, false}, {"velk_empty", 0, false}};
    for (const State& state : kStates) {
        const bool after_boot = state.may_lose_sends;
        for (const bool bind_now : {false, true}) {
            const std::string binding = bind_now ? "now" : "lazy";
            for (const char* mode : {"library", "bare"}) {
                const std::string function = strcmp(mode, "library") == 0 ? "velk_send_message"
                                                                          : "bench::bare_message(*";
                const std::string out = dir + "/first." + state.name + "." + mode + "." + binding;
                if (!run_callgrind(state, out, bind_now,
                                   {"--instr-atstart=yes", "--toggle-collect=" + function},
                                   {test::program_path("velk_first_call"), mode,
                                    std::to_string(kLaterMessages), "paced"},
                                   1 + kLaterMessages)) {
                    return false;
                }
            }
            for (const Whole& whole : kWhole) {
                if (whole.after_boot != after_boot) continue;
                const std::string out =
                        dir + "/process." + state.name + "." + whole.program + "." + binding;
                if (!run_callgrind(state, out, bind_now, {}, sending(whole.program),
                                   whole.messages)) {
                    return false;
                }
            }
        }
    }
    return true;
}

bool parse(int argc, char** argv, bench::PairOptions* options, long* processes,
           std::string* callgrind) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        if (name == "--callgrind") {
            *callgrind = argv[i + 1];
        } else if (name == "--repetitions") {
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
    std::string callgrind;
    if (!parse(argc, argv, &options, &processes, &callgrind)) {
        fprintf(stderr,
                "usage: velk_per_process [--repetitions N] [--processes N] | --callgrind DIR\n");
        return 2;
    }
    // Its processes inherit the user ID: before boot only the whitelisted one spools.
    const bench::ServedDevice device;
    if (!device.failure().empty()) {
        fprintf(stderr, "velk_per_process: %s\n", device.failure().c_str());
        return 1;
    }
    if (!callgrind.empty()) return count_under_callgrind(callgrind) ? 0 : 1;
    std::vector<Pair> pairs;
    for (const State& state : kStates) {
        for (Pair& pair : pairs_of(state, processes, device.service_pid())) {
            pairs.push_back(std::move(pair));
        }
    }
    return bench::run_pairs(pairs, options, stdout) ? 0 : 1;
}
