// Each route of the library beside its bare baseline, the two taking turns (bench::run_pairs):
// velk_send_message through libvelk.so before boot (as UID 1203) and after boot (to a
// velk-service process), the log writers and the command-line check. Each message route runs
// twice, beside its minimal baseline and beside the whole job done bare (PreBootWhole/...,
// AfterBootWhole/...), and after boot in each send regime (AfterBoot/700/idle: see
// bench::SendRegime). Before boot the library also runs beside the append without the
// reservation (PreBootFloor/...), and the appends with and without it beside each other
// (Reservation/...). Prints CSV (see bench::run_pairs), then on standard error how often the
// regimes found the service asleep; scripts/bench turns them into ratios with their spread.
//
// velk_benchmark [--factory] [--repetitions N] [--min-time SECONDS]. A factory device answers
// every message with a refusal for the life of the process, so the factory refusal runs alone,
// with --factory. Exits 1 when a route did not give its result, the spool lost a record or holds
// one other than sent, the service refused a transaction, or an after-boot pair lost sends in
// every try.
#include <sys/system_properties.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "support/bare_routes.h"
#include "support/bench_device.h"
#include "support/paired_runs.h"
#include "support/service_queue.h"
#include "support/timing.h"
#include "velk.h"

namespace {

using bench::Pair;
using bench::Timed;

// The spool file and the log are checked and emptied this often, so that long runs do not
// fill the disk.
constexpr long kRecordsBetweenTruncations = 8192;

// After boot a side's figure is the median of its sends (or, back to back, of its batches),
// each timed alone with the clock stopped while the regime's pause runs (bench::Pacer). The
// sides take turns send by send (a slice each), this many per second of the options'
// min_seconds: paced and back to back ...
constexpr double kSendsPerSecond = 1e5;
// ... and idle, where each send is followed by a millisecond or more of sleep.
constexpr double kIdleSendsPerSecond = 3e3;
// How often, in sends, the service's standard error is looked at for refused transactions.
constexpr long kSendsBetweenRefusalChecks = 256;

// Before boot: every record written since the last check is in the spool, whole and as sent;
// then the spool is emptied.
bool check_and_truncate_spool(long records, const std::string& record) {
    if (!bench::spool_holds_copies(records, record)) return false;
    bench::truncate_spool();
    return true;
}

// A side that sends the message through |send|, velk_send_message or a whole-job baseline, the
// device set to the boot state |boot| first, in batches of |batch| with |between| after each.
template <typename Between>
bench::Run message_side(int (*send)(const char*, const char*, long), const char* boot,
                        const std::string& detail, long batch, Between between) {
    return [send, boot, detail, batch, between](long calls) {
        bench::set_property("sys.boot_completed", boot);
        return bench::time_calls(
                calls, batch,
                [send, &detail] { return send(bench::kFeature, detail.c_str(), bench::kValue); },
                between);
    };
}

// The sides of a pre-boot pair: velk_send_message, the whole job done bare
// (whole_job_spool_message), or an append of a record built beforehand with the reservation
// (bare_spool_append) or without it (bare_spool_append_unreserved).
enum class Spooler { kLibrary, kWholeJob, kReserved, kUnreserved };

bench::Run spool_side(Spooler spooler, const std::string& detail) {
    const std::string record = bench::spool_record(detail);
    const auto check = [record](long records) { return check_and_truncate_spool(records, record); };
    if (spooler == Spooler::kLibrary) {
        return message_side(velk_send_message, "0", detail, kRecordsBetweenTruncations, check);
    }
    if (spooler == Spooler::kWholeJob) {
        return message_side(bench::whole_job_spool_message, "0", detail, kRecordsBetweenTruncations,
                            check);
    }
    const auto append = spooler == Spooler::kReserved ? bench::bare_spool_append
                                                      : bench::bare_spool_append_unreserved;
    return [record, check, append](long calls) {
        return bench::time_calls(
                calls, kRecordsBetweenTruncations,
                [&record, append] { return append(record.data(), record.size()); }, check);
    };
}

// "PreBoot/10": |first| beside |second| with a detail of |detail_size| bytes.
Pair pre_boot_pair(const char* name, size_t detail_size, Spooler first, Spooler second) {
    const std::string detail = bench::detail_of(detail_size);
    return {std::string(name) + "/" + std::to_string(detail_size), spool_side(first, detail),
            spool_side(second, detail)};
}

// What every after-boot pair of one regime shares: its pause between sends, and the look at
// the service's refusals.
struct Regime {
    bench::SendRegime regime;
    std::shared_ptr<bench::Pacer> pacer;
    const bench::ServedDevice* device;
    std::shared_ptr<long> settled = std::make_shared<long>(0);

    bool settle() const {
        if (!pacer->settle()) return false;
        if (++*settled % kSendsBetweenRefusalChecks != 0) return true;
        return refused_nothing();
    }
    bool refused_nothing() const {
        // Read at each look, so that the service never blocks on a full pipe.
        const size_t count = device->service_refusals();
        if (count == 0) return true;
        // The service says so after the send, so the culprit may be the pair before.
        fprintf(stderr,
                "velk_benchmark: the service refused %zu transactions, sent by this pair or "
                "the one before (%s sends)\n",
                count, bench::regime_name(regime));
        return false;
    }
};

// The library beside the minimal baseline (BareSend: the lookup and the send of a parcel built
// beforehand), or beside the whole job (whole_job_send), in |regime|: "AfterBoot/700/idle".
Pair after_boot_pair(size_t detail_size, bool whole_job, const Regime& regime,
                     const bench::PairOptions& options) {
    const std::string detail = bench::detail_of(detail_size);
    const bool back_to_back = regime.regime == bench::SendRegime::kBackToBack;
    const long batch = back_to_back ? bench::kBatch : 1;
    const auto between = [regime](long) { return regime.settle(); };
    Pair pair;
    pair.name = std::string(whole_job ? "AfterBootWhole/" : "AfterBoot/") +
                std::to_string(detail_size) + "/" + bench::regime_name(regime.regime);
    const double per_second =
            regime.regime == bench::SendRegime::kIdle ? kIdleSendsPerSecond : kSendsPerSecond;
    const long sends = std::max(10L, std::lround(options.min_seconds * per_second));
    pair.calls = batch;
    pair.slices = static_cast<int>(std::max(4L, sends / batch));
    pair.may_lose_sends = true;
    pair.library = message_side(velk_send_message, "1", detail, batch, between);
    if (whole_job) {
        pair.baseline = message_side(bench::whole_job_send, "1", detail, batch, between);
    } else {
        const auto send =
                std::make_shared<bench::BareSend>(bench::kFeature, detail.c_str(), bench::kValue);
        pair.baseline = [send, batch, between](long calls) {
            return bench::time_calls(
                    calls, batch, [&send] { return send->send(); }, between);
        };
    }
    return pair;
}

Timed empty_calls(long calls) {
    return bench::time_calls(calls, [] {
        bench::empty_call(7, "Sending message: {'%s', '%s', %ld}", bench::kFeature, "detail",
                          bench::kValue);
        return 0;
    });
}

const auto truncate_log = [](long) {
    bench::truncate_log();
    return true;
};

Timed dropped_lines(long calls) {
    return bench::time_calls(calls, [] {
        velk_log_write(7, "Sending message: {'%s', '%s', %ld}", bench::kFeature, "detail",
                       bench::kValue);
        return 0;
    });
}

Timed written_lines(long calls) {
    return bench::time_calls(
            calls, kRecordsBetweenTruncations,
            [] {
                velk_log_write(3, "Sending message: {'%s', '%s', %ld}", bench::kFeature, "detail",
                               bench::kValue);
                return 0;
            },
            truncate_log);
}

Timed bare_written_lines(long calls) {
    return bench::time_calls(
            calls, kRecordsBetweenTruncations,
            [] {
                bench::bare_log_line("Sending message: {'%s', '%s', %ld}", bench::kFeature,
                                     "detail", bench::kValue);
                return 0;
            },
            truncate_log);
}

Timed verify_args(long calls) {
    char program[] = "velk";
    char feature[] = "ABCD";
    char detail[] = "detail";
    char value[] = "-42";
    char* argv[] = {program, feature, detail, value, nullptr};
    const char* feature_out = nullptr;
    const char* detail_out = nullptr;
    long value_out = 0;
    return bench::time_calls(calls, [&] {
        return velk_verify_args(4, argv, &feature_out, &detail_out, &value_out);
    });
}

Timed factory_refusals(long calls) {
    return bench::time_calls(calls, [] {
        return velk_send_message(bench::kFeature, "detail", bench::kValue) == -ENODEV ? 0 : 1;
    });
}

// Not the library's: the host stand-in's read of the property that every message reads, so
// that the report can tell the host's share of the figures.
Timed property_reads(long calls) {
    bench::set_property("sys.boot_completed", "1");
    return bench::time_calls(calls, [] {
        char value[PROP_VALUE_MAX];
        return __system_property_get("sys.boot_completed", value) == 1 ? 0 : 1;
    });
}

// How long the service takes, once it has read a send, to be asleep again: what the paced
// regime's pause must exceed. Said on standard error for the report; false when a send failed.
bool measure_service_sleep(pid_t service) {
    constexpr int kSends = 200;
    bench::ServiceQueue queue;
    bench::ThreadStates threads(service);
    std::vector<double> until_asleep;
    std::vector<double> looks;
    bench::set_property("sys.boot_completed", "1");
    for (int i = 0; i < kSends; ++i) {
        if (velk_send_message(bench::kFeature, "detail", bench::kValue) != 0 ||
            !queue.wait_until_read()) {
            fprintf(stderr, "velk_benchmark: a send to measure the service's sleep failed\n");
            return false;
        }
        const double read = bench::now_ns();
        while (!threads.asleep()) {
        }
        const double asleep = bench::now_ns();
        threads.asleep();
        looks.push_back(bench::now_ns() - asleep);
        until_asleep.push_back(asleep - read);
    }
    std::sort(until_asleep.begin(), until_asleep.end());
    fprintf(stderr,
            "velk_benchmark: service asleep after a read: median %.0f ns, 90th percentile %.0f "
            "ns, longest %.0f ns, of %d sends; a look takes %.0f ns\n",
            bench::median(until_asleep), until_asleep[until_asleep.size() * 9 / 10],
            until_asleep.back(), kSends, bench::median(looks));
    return true;
}

std::vector<Pair> route_pairs(const bench::PairOptions& options,
                              const std::vector<Regime>& regimes) {
    std::vector<Pair> pairs;
    for (const size_t detail : {10, 700, 4095}) {
        pairs.push_back(pre_boot_pair("PreBoot", detail, Spooler::kLibrary, Spooler::kReserved));
        pairs.push_back(
                pre_boot_pair("PreBootWhole", detail, Spooler::kLibrary, Spooler::kWholeJob));
    }
    // What the reservation costs: the library beside the append without it, and the appends
    // with and without it beside each other.
    for (const size_t detail : {10, 4095}) {
        pairs.push_back(
                pre_boot_pair("PreBootFloor", detail, Spooler::kLibrary, Spooler::kUnreserved));
        pairs.push_back(
                pre_boot_pair("Reservation", detail, Spooler::kReserved, Spooler::kUnreserved));
    }
    for (const Regime& regime : regimes) {
        for (const size_t detail : {10, 700}) {
            for (const bool whole_job : {false, true}) {
                pairs.push_back(after_boot_pair(detail, whole_job, regime, options));
            }
        }
    }
    pairs.push_back({"DroppedLine", dropped_lines, empty_calls});
    pairs.push_back({"WrittenLine", written_lines, bare_written_lines});
    pairs.push_back({"VerifyArgs", verify_args, empty_calls});
    pairs.push_back({"PropertyRead", property_reads, empty_calls});
    return pairs;
}

bool parse(int argc, char** argv, bool* factory, bench::PairOptions* options) {
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (name == "--factory") {
            *factory = true;
        } else if (name == "--repetitions" && i + 1 < argc) {
            options->repetitions = atoi(argv[++i]);
        } else if (name == "--min-time" && i + 1 < argc) {
            options->min_seconds = strtod(argv[++i], nullptr);
        } else {
            return false;
        }
    }
    return options->repetitions > 0 && options->min_seconds > 0;
}

}  // namespace

int main(int argc, char** argv) {
    bool factory = false;
    bench::PairOptions options;
    if (!parse(argc, argv, &factory, &options)) {
        fprintf(stderr, "usage: velk_benchmark [--factory] [--repetitions N] [--min-time S]\n");
        return 2;
    }
    if (factory) {
        bench::prepare_device(bench::DeviceState::kFactory);
        return bench::run_pairs({{"FactoryRefusal", factory_refusals, empty_calls}}, options,
                                stdout)
                       ? 0
                       : 1;
    }
    const bench::ServedDevice device;
    if (!device.failure().empty()) {
        fprintf(stderr, "velk_benchmark: %s\n", device.failure().c_str());
        return 1;
    }
    if (!measure_service_sleep(device.service_pid())) return 1;
    std::vector<Regime> regimes;
    for (const auto regime :
         {bench::SendRegime::kPaced, bench::SendRegime::kIdle, bench::SendRegime::kBackToBack}) {
        regimes.push_back(
                {regime, std::make_shared<bench::Pacer>(regime, device.service_pid()), &device});
    }
    if (!bench::run_pairs(route_pairs(options, regimes), options, stdout)) return 1;
    // The refusals of the last sends, which the service may have written after the last look.
    usleep(100 * 1000);
    for (const Regime& regime : regimes) {
        if (!regime.refused_nothing()) return 1;
    }
    // How the regimes came out, for the report (scripts/bench keeps standard error).
    for (const Regime& regime : regimes) {
        if (regime.pacer->looks() == 0) continue;
        fprintf(stderr, "velk_benchmark: regime %s: service asleep %ld of %ld looks\n",
                bench::regime_name(regime.regime), regime.pacer->asleep(), regime.pacer->looks());
    }
    return 0;
}
