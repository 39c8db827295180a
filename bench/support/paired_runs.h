// Repetitions of a library call and of its baseline, run in pairs under the same conditions:
// the two sides take turns in slices, so that a slow moment of the machine falls on both, and a
// pair that lost a send counts for nothing.
#pragma once

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "support/timing.h"

namespace bench {

// One timed run: its time per call, how many of its calls failed, and whether a check of what
// they did failed (it said why on standard error).
struct Timed {
    double ns_per_call = 0;
    long failures = 0;
    bool broken = false;
};

// A run of |calls| calls of one side of a pair.
using Run = std::function<Timed(long calls)>;

struct Pair {
    std::string name;
    Run library;
    Run baseline;
    // Calls per slice of each side; 0: as many as take the options' min_seconds in all the
    // slices of a side, found once by trial runs before the first repetition.
    long calls = 0;
    int slices = 10;
    // After boot a failed call is a send that the binder refused, the service's queue being
    // full: the pair is run again. Anywhere else it is a route that broke.
    bool may_lose_sends = false;
};

struct PairOptions {
    int repetitions = 9;
    double min_seconds = 0.1;
};

// How often a pair that lost sends is run again before the benchmark gives up.
constexpr int kMaxTries = 3;

// Runs each pair |options.repetitions| times, every pair once before any pair again. One
// repetition of a pair is its slices, the two sides taking turns (library then baseline, then
// baseline then library, ...; the other way round in odd repetitions); a side's figure is the
// median of its slices. Prints CSV to |out|: a header, then per pair and repetition
//   name,repetition,library_ns,baseline_ns,library_calls,baseline_calls,rejected_runs,
//   library_lost,baseline_lost
// where the calls are those of all slices of a side, rejected_runs counts the tries of that
// repetition that lost sends and were run again, and the last two the sends that they lost.
// Returns false, after a line on standard error, when a route broke (a failed call where no
// send can be lost, or a failed check) or a pair lost sends in kMaxTries tries in a row.
bool run_pairs(const std::vector<Pair>& pairs, const PairOptions& options, FILE* out);

// Times |calls| calls of |call|, which returns 0 when it gave its result, in batches of at most
// |batch|; after each batch the clock stops while |between| runs, given the batch's size. When
// it returns false, a check failed: the run ends there, broken.
template <typename Call, typename Between>
Timed time_calls(long calls, long batch, Call&& call, Between&& between) {
    Timed timed;
    double elapsed = 0;
    for (long done = 0; done < calls && !timed.broken;) {
        const long size = std::min(batch, calls - done);
        const double start = now_ns();
        for (long i = 0; i < size; ++i) timed.failures += call() != 0;
        elapsed += now_ns() - start;
        done += size;
        timed.broken = !between(size);
    }
    timed.ns_per_call = elapsed / static_cast<double>(calls);
    return timed;
}

// Times |calls| calls of |call| in one go.
template <typename Call>
Timed time_calls(long calls, Call&& call) {
    return time_calls(calls, calls, call, [](long) { return true; });
}

}  // namespace bench
