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

// The slices of one side in one try: their calls' failures and checks, and their median.
struct Side {
    const Run& run;
    const long calls;  // per slice
    std::vector<double> slices;
    Timed total;

    void run_slice() {
        const Timed slice = run(calls);
        slices.push_back(slice.ns_per_call);
        total.failures += slice.failures;
        total.broken = total.broken || slice.broken;
    }
};

// Repetition |repetition| of |pair|, tried until it lost no send: one CSV line, or false.
bool run_pair(const Pair& pair, int repetition, long library_calls, long baseline_calls,
              FILE* out) {
    long library_lost = 0;
    long baseline_lost = 0;
    for (int rejected = 0; rejected < kMaxTries; ++rejected) {
        Side library{pair.library, library_calls, {}, {}};
        Side baseline{pair.baseline, baseline_calls, {}, {}};
        for (int slice = 0; slice < pair.slices; ++slice) {
            Side& first = (repetition + slice) % 2 == 0 ? library : baseline;
            Side& second = &first == &library ? baseline : library;
            first.run_slice();
            second.run_slice();
            // A broken check ends the try: the next slices would only find it broken again.
            if (library.total.broken || baseline.total.broken) break;
        }
        const Timed& lib = library.total;
        const Timed& base = baseline.total;
        const long all_library = library_calls * pair.slices;
        const long all_baseline = baseline_calls * pair.slices;
        const bool failed = lib.failures != 0 || base.failures != 0;
        if (failed) {
            fprintf(stderr, "bench: %s: %ld of %ld library and %ld of %ld baseline calls failed\n",
                    pair.name.c_str(), lib.failures, all_library, base.failures, all_baseline);
        }
        if (lib.broken || base.broken) {
            fprintf(stderr, "bench: %s: a check of the %s failed\n", pair.name.c_str(),
                    lib.broken ? "library" : "baseline");
            return false;
        }
        if (!failed) {
            fprintf(out, "%s,%d,%.3f,%.3f,%ld,%ld,%d,%ld,%ld\n", pair.name.c_str(), repetition,
                    median(library.slices), median(baseline.slices), all_library, all_baseline,
                    rejected, library_lost, baseline_lost);
            fflush(out);
            return true;
        }
        if (!pair.may_lose_sends) return false;
        library_lost += lib.failures;
        baseline_lost += base.failures;
    }
    fprintf(stderr, "bench: %s lost sends in %d tries in a row\n", pair.name.c_str(), kMaxTries);
    return false;
}

}  // namespace

bool run_pairs(const std::vector<Pair>& pairs, const PairOptions& options, FILE* out) {
    std::vector<long> library_calls;
    std::vector<long> baseline_calls;
    for (const Pair& pair : pairs) {
        const double slice_seconds = options.min_seconds / pair.slices;
        library_calls.push_back(pair.calls != 0 ? pair.calls
                                                : calls_for(pair.library, slice_seconds));
        baseline_calls.push_back(pair.calls != 0 ? pair.calls
                                                 : calls_for(pair.baseline, slice_seconds));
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
