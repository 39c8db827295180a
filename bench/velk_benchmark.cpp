// Each route of the library beside its bare baseline, the two taking turns (bench::run_pairs):
// velk_send_message through libvelk.so before boot (as UID 1203) and after boot (to a
// velk-service process), the log writers and the command-line check. Prints CSV (see
// bench::run_pairs); scripts/bench turns it into ratios with their spread.
//
// velk_benchmark [--factory] [--repetitions N] [--min-time SECONDS]. A factory device answers
// every message with a refusal for the life of the process, so the factory refusal runs alone,
// with --factory. Exits 1 when a route did not give its result, the spool lost a record, or an
// after-boot pair lost sends in every try.
#include <sys/system_properties.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "support/bare_routes.h"
#include "support/bench_device.h"
#include "support/paired_runs.h"
#include "support/service_queue.h"
#include "velk.h"

namespace {

using bench::Pair;
using bench::Timed;

// The spool file and the log are checked and emptied this often, so that long runs do not
// fill the disk.
constexpr long kRecordsBetweenTruncations = 8192;

// After boot each send is timed alone: the clock stops after it until the service has read it,
// so that no send finds an earlier one still queued, and the queue never holds more than one. A
// sender that never paused would find the queue now growing, now full. The two sides take turns
// send by send (a slice each), this many per second of the options' min_seconds.
constexpr double kSendsPerSecond = 1e5;

// Before boot: every record written since the last check is in the spool, whole; then the
// spool is emptied.
bool check_and_truncate_spool(long records, size_t record_size) {
    if (!bench::spool_holds(records, record_size)) return false;
    bench::truncate_spool();
    return true;
}

Pair pre_boot_pair(size_t detail_size) {
    const std::string detail = bench::detail_of(detail_size);
    const std::string record = bench::spool_record(detail);
    const auto check = [size = record.size()](long records) {
        return check_and_truncate_spool(records, size);
    };
    Pair pair;
    pair.name = "PreBoot/" + std::to_string(detail_size);
    pair.library = [detail, check](long calls) {
        bench::set_property("sys.boot_completed", "0");
        return bench::time_calls(
                calls, kRecordsBetweenTruncations,
                [&detail] {
                    return velk_send_message(bench::kFeature, detail.c_str(), bench::kValue);
                },
                check);
    };
    pair.baseline = [record, check](long calls) {
        return bench::time_calls(
                calls, kRecordsBetweenTruncations,
                [&record] { return bench::bare_spool_append(record.data(), record.size()); },
                check);
    };
    return pair;
}

Pair after_boot_pair(size_t detail_size, int sends, bench::ServiceQueue* queue) {
    const std::string detail = bench::detail_of(detail_size);
    const auto read = [queue](long) {
        if (queue->wait_until_read()) return true;
        fprintf(stderr, "velk_benchmark: the service did not read what was sent to it\n");
        return false;
    };
    Pair pair;
    pair.name = "AfterBoot/" + std::to_string(detail_size);
    pair.calls = 1;
    pair.slices = sends;
    pair.may_lose_sends = true;
    pair.library = [detail, read](long calls) {
        bench::set_property("sys.boot_completed", "1");
        return bench::time_calls(
                calls, 1,
                [&detail] {
                    return velk_send_message(bench::kFeature, detail.c_str(), bench::kValue);
                },
                read);
    };
    const auto send =
            std::make_shared<bench::BareSend>(bench::kFeature, detail.c_str(), bench::kValue);
    pair.baseline = [send, read](long calls) {
        return bench::time_calls(
                calls, 1, [&send] { return send->send(); }, read);
    };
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

std::vector<Pair> route_pairs(const bench::PairOptions& options, bench::ServiceQueue* queue) {
    const int sends = std::max(10, static_cast<int>(options.min_seconds * kSendsPerSecond));
    std::vector<Pair> pairs;
    for (const size_t detail : {10, 700, 4095}) pairs.push_back(pre_boot_pair(detail));
    for (const size_t detail : {10, 700}) pairs.push_back(after_boot_pair(detail, sends, queue));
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
    bench::ServiceQueue queue;
    return bench::run_pairs(route_pairs(options, &queue), options, stdout) ? 0 : 1;
}
