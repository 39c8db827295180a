// Each road of the library beside its bare baseline, in the same run: velk_send_message
// through libvelk.so before boot (as UID 1203) and after boot (to a velk-service process), the
// log writers and the command-line check. scripts/bench turns the medians into ratios.
//
// velk_benchmark [--factory] [benchmark options]. A factory device answers every message with
// a refusal for the life of the process, so the factory refusal runs alone, with --factory.
#include <benchmark/benchmark.h>
#include <sys/system_properties.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fixture/service_process.h"
#include "support/bare_roads.h"
#include "support/bench_device.h"
#include "velk.h"

namespace {

// Set when a road did not give its result: the program then exits 1, so that a smoke run
// catches a road that broke.
bool g_failed = false;

void fail(benchmark::State& state, const char* what) {
    g_failed = true;
    state.SkipWithError(what);
}

// The spool file is emptied this often, so that long runs do not fill the disk.
constexpr int64_t kRecordsBetweenTruncations = 8192;

void truncate_now_and_then(benchmark::State& state, int64_t* written) {
    if (++*written % kRecordsBetweenTruncations != 0) return;
    state.PauseTiming();
    bench::truncate_spool();
    state.ResumeTiming();
}

void pre_boot_library(benchmark::State& state) {
    bench::set_property("sys.boot_completed", "0");
    const std::string detail = bench::detail_of(static_cast<size_t>(state.range(0)));
    int64_t written = 0;
    for (auto _ : state) {
        if (velk_send_message(bench::kFeature, detail.c_str(), bench::kValue) != 0) {
            fail(state, "the message was not spooled");
            break;
        }
        truncate_now_and_then(state, &written);
    }
}

void pre_boot_bare(benchmark::State& state) {
    const std::string record =
            bench::spool_record(bench::detail_of(static_cast<size_t>(state.range(0))));
    int64_t written = 0;
    for (auto _ : state) {
        if (bench::bare_spool_append(record) != 0) {
            fail(state, "the record was not appended");
            break;
        }
        truncate_now_and_then(state, &written);
    }
}

void after_boot_library(benchmark::State& state) {
    bench::set_property("sys.boot_completed", "1");
    const std::string detail = bench::detail_of(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        if (velk_send_message(bench::kFeature, detail.c_str(), bench::kValue) != 0) {
            fail(state, "the message was not sent");
            break;
        }
    }
}

void after_boot_bare(benchmark::State& state) {
    const bench::BareSend send(bench::detail_of(static_cast<size_t>(state.range(0))));
    for (auto _ : state) {
        if (send.send() != 0) {
            fail(state, "no service");
            break;
        }
    }
}

void dropped_line_library(benchmark::State& state) {
    for (auto _ : state) {
        velk_log_write(7, "Sending message: {'%s', '%s', %ld}", bench::kFeature, "detail",
                       bench::kValue);
    }
}

// Also the baseline of the factory refusal and of velk_verify_args.
void dropped_line_empty_call(benchmark::State& state) {
    for (auto _ : state) {
        bench::empty_call(7, "Sending message: {'%s', '%s', %ld}", bench::kFeature, "detail",
                          bench::kValue);
    }
}

void written_line_library(benchmark::State& state) {
    int64_t lines = 0;
    for (auto _ : state) {
        velk_log_write(3, "Sending message: {'%s', '%s', %ld}", bench::kFeature, "detail",
                       bench::kValue);
        if (++lines % kRecordsBetweenTruncations == 0) {
            state.PauseTiming();
            bench::truncate_log();
            state.ResumeTiming();
        }
    }
}

void written_line_bare(benchmark::State& state) {
    int64_t lines = 0;
    for (auto _ : state) {
        bench::bare_log_line("Sending message: {'%s', '%s', %ld}", bench::kFeature, "detail",
                             bench::kValue);
        if (++lines % kRecordsBetweenTruncations == 0) {
            state.PauseTiming();
            bench::truncate_log();
            state.ResumeTiming();
        }
    }
}

void verify_args(benchmark::State& state) {
    char program[] = "velk";
    char feature[] = "ABCD";
    char detail[] = "detail";
    char value[] = "-42";
    char* argv[] = {program, feature, detail, value, nullptr};
    const char* feature_out = nullptr;
    const char* detail_out = nullptr;
    long value_out = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(velk_verify_args(4, argv, &feature_out, &detail_out, &value_out));
    }
}

void factory_refusal(benchmark::State& state) {
    if (is_factory_binary() != 1) {
        fail(state, "not a factory device");
        return;
    }
    for (auto _ : state) {
        if (velk_send_message(bench::kFeature, "detail", bench::kValue) != -ENODEV) {
            fail(state, "the message was not refused");
            break;
        }
    }
}

// Not the library's: the host stand-in's read of the property that every message reads, so
// that the report can tell the host's share of the figures.
void property_read(benchmark::State& state) {
    bench::set_property("sys.boot_completed", "1");
    char value[PROP_VALUE_MAX];
    for (auto _ : state) {
        benchmark::DoNotOptimize(__system_property_get("sys.boot_completed", value));
    }
}

void register_roads() {
    for (const int64_t detail : {10, 700, 4095}) {
        benchmark::RegisterBenchmark("PreBoot/library", pre_boot_library)->Arg(detail);
        benchmark::RegisterBenchmark("PreBoot/bare", pre_boot_bare)->Arg(detail);
    }
    for (const int64_t detail : {10, 700}) {
        benchmark::RegisterBenchmark("AfterBoot/library", after_boot_library)->Arg(detail);
        benchmark::RegisterBenchmark("AfterBoot/bare", after_boot_bare)->Arg(detail);
    }
    benchmark::RegisterBenchmark("DroppedLine/library", dropped_line_library);
    benchmark::RegisterBenchmark("DroppedLine/bare", dropped_line_empty_call);
    benchmark::RegisterBenchmark("WrittenLine/library", written_line_library);
    benchmark::RegisterBenchmark("WrittenLine/bare", written_line_bare);
    benchmark::RegisterBenchmark("VerifyArgs/library", verify_args);
    benchmark::RegisterBenchmark("VerifyArgs/bare", dropped_line_empty_call);
    benchmark::RegisterBenchmark("PropertyRead/host", property_read);
    benchmark::RegisterBenchmark("PropertyRead/bare", dropped_line_empty_call);
}

}  // namespace

int main(int argc, char** argv) {
    const bool factory = argc > 1 && strcmp(argv[1], "--factory") == 0;
    if (factory) {
        argv[1] = argv[0];
        ++argv;
        --argc;
    }
    std::unique_ptr<test::ServiceProcess> service;
    if (factory) {
        bench::prepare_device(bench::DeviceState::kFactory);
        benchmark::RegisterBenchmark("FactoryRefusal/library", factory_refusal);
        benchmark::RegisterBenchmark("FactoryRefusal/bare", dropped_line_empty_call);
    } else {
        bench::prepare_device(bench::DeviceState::kBooted);
        service = std::make_unique<test::ServiceProcess>(std::vector<std::string>{"--drop"});
        if (!service->ready()) {
            fprintf(stderr, "velk_benchmark: velk-service did not start\n");
            return 1;
        }
        // The pre-boot road spools only for the whitelisted user.
        const std::string failed = bench::become_spool_user();
        if (!failed.empty()) {
            fprintf(stderr, "velk_benchmark: cannot become UID 1203: %s\n", failed.c_str());
            return 1;
        }
        register_roads();
    }
    benchmark::Initialize(&argc, argv);
    const bool bad_arguments = benchmark::ReportUnrecognizedArguments(argc, argv);
    if (!bad_arguments) benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Root again, where it was only lent, to stop the service.
    bench::end_spool_user();
    if (bad_arguments) return 2;
    return g_failed ? 1 : 0;
}
