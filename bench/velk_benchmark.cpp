// What one message costs on each road, and what the gates and the log channel add to it.
// Run: build/host/bin/velk_benchmark (it prepares the emulated device itself).
#include <benchmark/benchmark.h>
#include <binder/Binder.h>
#include <binder/IServiceManager.h>
#include <sys/stat.h>
#include <sys/system_properties.h>
#include <unistd.h>
#include <utils/String16.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "api/state_probes.h"
#include "host/binder_transport.h"
#include "host/properties.h"
#include "log/log.h"
#include "spool/spool_file.h"
#include "velk.h"

namespace {

const std::string kRoot = VELK_DEVICE_ROOT;

void set_property(const char* name, const char* value) {
    if (__system_property_set(name, value) != 0) abort();
}

// Empties the device but for its property area, which this process has mapped: that is
// emptied in place.
void prepare_device() {
    if (system(("mkdir -p '" + kRoot + "' && find '" + kRoot +
                "' -mindepth 1 -maxdepth 1 ! -name dev -exec rm -rf {} + && mkdir -p '" + kRoot +
                "/data/local/velk' '" + kRoot + "/binder'")
                       .c_str()) != 0) {
        abort();
    }
    if (host::reset_properties() != 0) abort();
    FILE* spool = fopen((kRoot + "/data/local/velk/preboot.log").c_str(), "w");
    if (spool == nullptr) abort();
    fclose(spool);
}

// Accepts every transaction and does nothing: the cost measured is the library's.
class NullService : public android::BBinder {
  protected:
    android::status_t onTransact(uint32_t, const android::Parcel&, android::Parcel*,
                                 uint32_t) override {
        return android::OK;
    }
};

void BM_DebugLineIsDropped(benchmark::State& state) {
    for (auto _ : state) libvelk_log_write(velk::log::kDebug, "Sending message: {'%s'}", "ABCD");
}
BENCHMARK(BM_DebugLineIsDropped);

void BM_FactoryFlagAnswer(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(is_factory_binary());
}
BENCHMARK(BM_FactoryFlagAnswer);

void BM_PropertyRead(benchmark::State& state) {
    prepare_device();
    set_property("ro.factory.factory_binary", "none");
    set_property("sys.boot_completed", "1");
    char value[PROP_VALUE_MAX];
    for (auto _ : state)
        benchmark::DoNotOptimize(__system_property_get("sys.boot_completed", value));
}
BENCHMARK(BM_PropertyRead);

void BM_BootProbe(benchmark::State& state) {
    prepare_device();
    set_property("sys.boot_completed", "1");
    for (auto _ : state) benchmark::DoNotOptimize(velk::boot_is_completed());
}
BENCHMARK(BM_BootProbe);

void BM_VerifyArgs(benchmark::State& state) {
    char* argv[] = {const_cast<char*>("velk"), const_cast<char*>("ABCD"),
                    const_cast<char*>("detail"), const_cast<char*>("-42"), nullptr};
    const char* feature = nullptr;
    const char* detail = nullptr;
    long value = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(velk_verify_args(4, argv, &feature, &detail, &value));
    }
}
BENCHMARK(BM_VerifyArgs);

void BM_SpoolAppend(benchmark::State& state) {
    prepare_device();
    const std::string detail(static_cast<size_t>(state.range(0)), 'd');
    for (auto _ : state) benchmark::DoNotOptimize(save_velk_to_file("ABCD", detail.c_str(), -42));
    state.SetBytesProcessed(state.iterations() * (state.range(0) + 9));
}
BENCHMARK(BM_SpoolAppend)->Arg(16)->Arg(700)->Arg(4095);

void BM_SendAfterBootToAServiceInThisProcess(benchmark::State& state) {
    prepare_device();
    set_property("sys.boot_completed", "1");
    const android::sp<NullService> service = new NullService;
    android::defaultServiceManager()->addService(android::String16("velk"), service);
    const std::string detail(static_cast<size_t>(state.range(0)), 'd');
    for (auto _ : state) benchmark::DoNotOptimize(velk_send_message("ABCD", detail.c_str(), -42));
    host::remove_service(android::String16("velk"));
}
BENCHMARK(BM_SendAfterBootToAServiceInThisProcess)->Arg(16)->Arg(700);

}  // namespace

BENCHMARK_MAIN();
