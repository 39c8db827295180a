#include "support/paired_runs.h"

#include <cmath>

namespace bench {
namespace {

// As Google Benchmark finds its iteration count: ten times more calls until a run takes a
// tenth of |min_seconds|, then as many as should take |min_seconds| with a margin. 0 when a
// check failed in a trial run.
long calls_for(const Run& run, double min_seconds) {
    for (long calls = 1;; calls *= 10) {
        const Timed timed = run(calls);
        if (timed.broken) return 0;
        const double seconds = timed.ns_per_call * static_cast<double>(calls) * 1e-9;
        if (seconds >= min_seconds / 10) {
            return std::max(calls,
                            std::lround(static_cast<double>(calls) * 1.4 * min_seconds / seconds));
        }
    }
}

// Repetition |repetition| of |pair|, run until it lost no send: one CSV line, or false.
bool run_pair(const Pair& pair, int repetition, long library_calls, long baseline_calls,
              FILE* out) {
    long library_lost = 0;
    long baseline_lost = 0;
    for (int rejected = 0; rejected < kMaxTries; ++rejected) {
        Timed library;
        Timed baseline;
        if (repetition % 2 == 0) {
            library = pair.library(library_calls);
            baseline = pair.baseline(baseline_calls);
        } else {
            baseline = pair.baseline(baseline_calls);
            library = pair.library(library_calls);
        }
        const bool failed = library.failures != 0 || baseline.failures != 0;
        if (failed) {
            fprintf(stderr, "bench: %s: %ld of %ld library and %ld of %ld baseline calls failed\n",
                    pair.name.c_str(), library.failures, library_calls, baseline.failures,
                    baseline_calls);
        }
        if (library.broken || baseline.broken) {
            fprintf(stderr, "bench: %s: a check of the %s failed\n", pair.name.c_str(),
                    library.broken ? "library" : "baseline");
            return false;
        }
        if (!failed) {
            fprintf(out, "%s,%d,%.3f,%.3f,%ld,%ld,%d,%ld,%ld\n", pair.name.c_str(), repetition,
                    library.ns_per_call, baseline.ns_per_call, library_calls, baseline_calls,
                    rejected, library_lost, baseline_lost);
            fflush(out);
            return true;
        }
        if (!pair.may_lose_sends) return false;
        library_lost += library.failures;
        baseline_lost += baseline.failures;
    }
    fprintf(stderr, "bench: %s lost sends in %d tries in a row\n", pair.name.c_str(), kMaxTries);
    return false;
}

}  // namespace

bool run_pairs(const std::vector<Pair>& pairs, const PairOptions& options, FILE* out) {
    std::vector<long> library_calls;
    std::vector<long> baseline_calls;
    for (const Pair& pair : pairs) {
        library_calls.push_back(pair.calls != 0 ? pair.calls
                                                : calls_for(pair.library, options.min_seconds));
        baseline_calls.push_back(pair.calls != 0 ? pair.calls
                                                 : calls_for(pair.baseline, options.min_seconds));
        if (library_calls.back() == 0 || baseline_calls.back() == 0) {
            fprintf(stderr, "bench: %s: a check of the %s failed in a trial run\n",
                    pair.name.c_str(), library_calls.back() == 0 ? "library" : "baseline");
            return false;
        }
    }
    fprintf(out,
            "name,repetition,library_ns,baseline_ns,library_calls,baseline_calls,rejected_runs,"
            "library_lost,baseline_lost\n");
    for (int repetition = 0; repetition < options.repetitions; ++repetition) {
        for (size_t i = 0; i < pairs.size(); ++i) {
            if (!run_pair(pairs[i], repetition, library_calls[i], baseline_calls[i], out)) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace bench
