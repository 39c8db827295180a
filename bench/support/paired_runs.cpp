#include "support/paired_runs.h"

#include <cmath>

namespace bench {
namespace {

// As Google Benchmark finds its iteration count: ten times more calls until a run takes a
// tenth of |min_seconds|, then as many as should take |min_seconds| with a margin.
long calls_for(const Run& run, double min_seconds) {
    long calls = 1;
    for (;;) {
        const double seconds = run(calls).ns_per_call * static_cast<double>(calls) * 1e-9;
        if (seconds >= min_seconds / 10) {
            return std::max(calls,
                            std::lround(static_cast<double>(calls) * 1.4 * min_seconds / seconds));
        }
        calls *= 10;
    }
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
    }
    fprintf(out,
            "name,repetition,library_ns,baseline_ns,library_calls,baseline_calls,rejected_runs,"
            "library_lost,baseline_lost\n");
    for (int repetition = 0; repetition < options.repetitions; ++repetition) {
        for (size_t i = 0; i < pairs.size(); ++i) {
            const Pair& pair = pairs[i];
            int rejected = 0;
            long library_lost = 0;
            long baseline_lost = 0;
            for (;;) {
                Timed library;
                Timed baseline;
                if (repetition % 2 == 0) {
                    library = pair.library(library_calls[i]);
                    baseline = pair.baseline(baseline_calls[i]);
                } else {
                    baseline = pair.baseline(baseline_calls[i]);
                    library = pair.library(library_calls[i]);
                }
                if (library.broken || baseline.broken) {
                    fprintf(stderr, "bench: %s: a check of the %s failed\n", pair.name.c_str(),
                            library.broken ? "library" : "baseline");
                    return false;
                }
                if (library.failures == 0 && baseline.failures == 0) {
                    fprintf(out, "%s,%d,%.3f,%.3f,%ld,%ld,%d,%ld,%ld\n", pair.name.c_str(),
                            repetition, library.ns_per_call, baseline.ns_per_call, library_calls[i],
                            baseline_calls[i], rejected, library_lost, baseline_lost);
                    fflush(out);
                    break;
                }
                fprintf(stderr,
                        "bench: %s: %ld of %ld library and %ld of %ld baseline calls failed\n",
                        pair.name.c_str(), library.failures, library_calls[i], baseline.failures,
                        baseline_calls[i]);
                if (!pair.may_lose_sends) return false;
                library_lost += library.failures;
                baseline_lost += baseline.failures;
                if (++rejected == kMaxTries) {
                    fprintf(stderr, "bench: %s lost sends in %d tries in a row\n",
                            pair.name.c_str(), kMaxTries);
                    return false;
                }
            }
        }
    }
    return true;
}

}  // namespace bench
