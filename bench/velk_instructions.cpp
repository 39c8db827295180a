// Counts the instructions of one route under callgrind: velk_instructions ROUTE CALLS warms the
// route up, then runs it CALLS times with instrumentation on. Run with
// --toggle-collect=FUNCTION, FUNCTION being what `velk_instructions --list` gives for the route
// (the library's entry point, or the bare baseline's function), the instruction count of the
// run divided by CALLS is the steady-state cost of one call of that function, everything it
// calls included. The device holds a device's properties (bench::prepare_device), so that the
// property reads search a full area. Run outside valgrind it only checks that the route works.
// Exits 1 when a call does not give the route's result.
//
// velk_instructions ROUTE CALLS --heap SEED leaves the heap, before the counted calls, in a
// state of its own for each SEED other than 0: blocks of a spread of sizes, some of them freed,
// so that the route's allocations find other free lists and neighbours. What a call costs moves
// with that; scripts/bench gives each target the range over a few seeds.
#include <sys/system_properties.h>
#include <valgrind/callgrind.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fixture/service_process.h"
#include "support/bare_routes.h"
#include "support/bench_device.h"
#include "velk.h"

namespace {

using bench::DeviceState;

struct Route {
    const char* name;
    DeviceState state;
    bool service;     // a velk-service process to send to
    bool spool_user;  // runs as the whitelisted user
    size_t detail_size;
    bool two_byte;  // the detail has a two-byte character in every ten (two_byte_detail_of)
    int (*call)();  // one call; its result must be |expected|
    int expected;
    const char* measured;  // the function whose cost is counted, as callgrind names it
};

std::string g_detail;
size_t g_detail_units = 0;  // the detail's characters, each one UTF-16 unit
std::string g_record;
std::unique_ptr<bench::BareSend> g_bare_send;
char* g_argv[5];

int send_message() {
    return velk_send_message(bench::kFeature, g_detail.c_str(), bench::kValue);
}

int bare_spool() {
    return bench::bare_spool_append(g_record.data(), g_record.size());
}

int unreserved_spool() {
    return bench::bare_spool_append_unreserved(g_record.data(), g_record.size());
}

int bare_send() {
    return g_bare_send->send();
}

int whole_spool() {
    return bench::whole_job_spool_message(bench::kFeature, g_detail.c_str(), bench::kValue);
}

int whole_send() {
    return bench::whole_job_send(bench::kFeature, g_detail.c_str(), bench::kValue);
}

int converting_send() {
    return bench::whole_job_send_converting(bench::kFeature, g_detail.c_str(), bench::kValue);
}

int string16_of_detail() {
    return bench::string16_units(g_detail.data(), g_detail.size()) == g_detail_units ? 0 : 1;
}

int dropped_line() {
    velk_log_write(7, "Sending message: {'%s', '%s', %ld}", bench::kFeature, g_detail.c_str(),
                   bench::kValue);
    return 0;
}

int empty_call() {
    bench::empty_call(7, "Sending message: {'%s', '%s', %ld}", bench::kFeature, g_detail.c_str(),
                      bench::kValue);
    return 0;
}

int written_line() {
    velk_log_write(3, "Sending message: {'%s', '%s', %ld}", bench::kFeature, g_detail.c_str(),
                   bench::kValue);
    return 0;
}

int bare_written_line() {
    bench::bare_log_line("Sending message: {'%s', '%s', %ld}", bench::kFeature, g_detail.c_str(),
                         bench::kValue);
    return 0;
}

int property_read() {
    char value[PROP_VALUE_MAX];
    return __system_property_get("sys.boot_completed", value) == 1 ? 0 : -1;
}

int verify_args() {
    const char* feature = nullptr;
    const char* detail = nullptr;
    long value = 0;
    return velk_verify_args(4, g_argv, &feature, &detail, &value);
}

const Route kRoutes[] = {
        {"preboot-10", DeviceState::kBeforeBoot, false, true, 10, false, send_message, 0,
         "velk_send_message"},
        {"preboot-700", DeviceState::kBeforeBoot, false, true, 700, false, send_message, 0,
         "velk_send_message"},
        {"preboot-4095", DeviceState::kBeforeBoot, false, true, 4095, false, send_message, 0,
         "velk_send_message"},
        {"preboot-bare-10", DeviceState::kBeforeBoot, false, true, 10, false, bare_spool, 0,
         "bench::bare_spool_append(*"},
        {"preboot-bare-700", DeviceState::kBeforeBoot, false, true, 700, false, bare_spool, 0,
         "bench::bare_spool_append(*"},
        {"preboot-bare-4095", DeviceState::kBeforeBoot, false, true, 4095, false, bare_spool, 0,
         "bench::bare_spool_append(*"},
        {"preboot-floor-10", DeviceState::kBeforeBoot, false, true, 10, false, unreserved_spool, 0,
         "bench::bare_spool_append_unreserved(*"},
        {"preboot-floor-4095", DeviceState::kBeforeBoot, false, true, 4095, false, unreserved_spool,
         0, "bench::bare_spool_append_unreserved(*"},
        {"preboot-whole-10", DeviceState::kBeforeBoot, false, true, 10, false, whole_spool, 0,
         "bench::whole_job_spool_message(*"},
        {"preboot-whole-700", DeviceState::kBeforeBoot, false, true, 700, false, whole_spool, 0,
         "bench::whole_job_spool_message(*"},
        {"preboot-whole-4095", DeviceState::kBeforeBoot, false, true, 4095, false, whole_spool, 0,
         "bench::whole_job_spool_message(*"},
        {"afterboot-10", DeviceState::kBooted, true, false, 10, false, send_message, 0,
         "velk_send_message"},
        {"afterboot-700", DeviceState::kBooted, true, false, 700, false, send_message, 0,
         "velk_send_message"},
        {"afterboot-700-two-byte", DeviceState::kBooted, true, false, 700, true, send_message, 0,
         "velk_send_message"},
        {"afterboot-bare-10", DeviceState::kBooted, true, false, 10, false, bare_send, 0,
         "bench::BareSend::send(*"},
        {"afterboot-bare-700", DeviceState::kBooted, true, false, 700, false, bare_send, 0,
         "bench::BareSend::send(*"},
        {"afterboot-bare-700-two-byte", DeviceState::kBooted, true, false, 700, true, bare_send, 0,
         "bench::BareSend::send(*"},
        {"afterboot-whole-10", DeviceState::kBooted, true, false, 10, false, whole_send, 0,
         "bench::whole_job_send(*"},
        {"afterboot-whole-700", DeviceState::kBooted, true, false, 700, false, whole_send, 0,
         "bench::whole_job_send(*"},
        {"afterboot-whole-700-two-byte", DeviceState::kBooted, true, false, 700, true, whole_send,
         0, "bench::whole_job_send(*"},
        // The road that every detail took before ASCII was widened, done bare.
        {"afterboot-converting-700", DeviceState::kBooted, true, false, 700, false, converting_send,
         0, "bench::whole_job_send_converting(*"},
        {"afterboot-converting-700-two-byte", DeviceState::kBooted, true, false, 700, true,
         converting_send, 0, "bench::whole_job_send_converting(*"},
        // The host's String16 from UTF-8 alone, set against Android 9's.
        {"string16-700", DeviceState::kBooted, false, false, 700, false, string16_of_detail, 0,
         "bench::string16_units(*"},
        {"string16-700-two-byte", DeviceState::kBooted, false, false, 700, true, string16_of_detail,
         0, "bench::string16_units(*"},
        {"factory", DeviceState::kFactory, false, false, 10, false, send_message, -ENODEV,
         "velk_send_message"},
        {"dropped-line", DeviceState::kBeforeBoot, false, false, 10, false, dropped_line, 0,
         "velk_log_write"},
        {"empty-call", DeviceState::kBeforeBoot, false, false, 10, false, empty_call, 0,
         "bench::empty_call(*"},
        {"written-line", DeviceState::kBeforeBoot, false, false, 10, false, written_line, 0,
         "velk_log_write"},
        {"written-line-bare", DeviceState::kBeforeBoot, false, false, 10, false, bare_written_line,
         0, "bench::bare_log_line(*"},
        {"verify-args", DeviceState::kBeforeBoot, false, false, 10, false, verify_args, 0,
         "velk_verify_args"},
        // The host's property read alone: how much of the figures above is the stand-in's.
        {"property-read", DeviceState::kBooted, false, false, 10, false, property_read, 0,
         "__system_property_get"},
};

// Leaves blocks of |seed|'s sizes on the heap, about half of them freed again, the others kept
// for the life of the process: a heap as a process that has done other work holds it.
void shape_heap(unsigned seed) {
    static std::vector<std::unique_ptr<char[]>> kept;
    std::vector<std::unique_ptr<char[]>> blocks;
    unsigned state = seed * 2654435761u + 1;
    const auto next = [&state] {
        state = state * 1103515245u + 12345u;
        return state >> 8;
    };
    const int count = 200 + static_cast<int>(next() % 800);
    for (int i = 0; i < count; ++i) {
        // Mostly small blocks, some of the sizes of a long detail's strings, a few large.
        const unsigned kind = next() % 16;
        const size_t size = kind < 10   ? 8 + next() % 248
                            : kind < 15 ? 256 + next() % 3840
                                        : 4096 + next() % 61440;
        blocks.emplace_back(new char[size]);
        blocks.back()[0] = static_cast<char>(i);
    }
    for (auto& block : blocks) {
        if (next() % 2 == 0) kept.push_back(std::move(block));
    }
}

int usage() {
    fprintf(stderr, "usage: velk_instructions ROUTE CALLS [--heap SEED] | --list\nroutes:");
    for (const Route& route : kRoutes) fprintf(stderr, " %s", route.name);
    fprintf(stderr, "\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && strcmp(argv[1], "--list") == 0) {
        for (const Route& route : kRoutes) printf("%s %s\n", route.name, route.measured);
        return 0;
    }
    const bool shaped = argc == 5 && strcmp(argv[3], "--heap") == 0;
    if (argc != 3 && !shaped) return usage();
    const unsigned heap_seed = shaped ? static_cast<unsigned>(strtoul(argv[4], nullptr, 10)) : 0;
    const Route* route = nullptr;
    for (const Route& candidate : kRoutes) {
        if (strcmp(candidate.name, argv[1]) == 0) route = &candidate;
    }
    const long calls = strtol(argv[2], nullptr, 10);
    if (route == nullptr || calls <= 0) return usage();

    g_detail = route->two_byte ? bench::two_byte_detail_of(route->detail_size)
                               : bench::detail_of(route->detail_size);
    // Every byte but a continuation byte starts a character.
    g_detail_units = 0;
    for (const char byte : g_detail) g_detail_units += (static_cast<unsigned char>(byte) >> 6) != 2;
    g_record = bench::spool_record(g_detail);
    static char program[] = "velk";
    static char feature[] = "ABCD";
    static char value[] = "-42";
    g_argv[0] = program;
    g_argv[1] = feature;
    g_argv[2] = g_detail.data();
    g_argv[3] = value;
    g_argv[4] = nullptr;

    bench::prepare_device(route->state);
    std::unique_ptr<test::ServiceProcess> service;
    if (route->service) {
        service = std::make_unique<test::ServiceProcess>(std::vector<std::string>{"--drop"});
        if (!service->ready()) {
            fprintf(stderr, "velk_instructions: velk-service did not start\n");
            return 1;
        }
        g_bare_send =
                std::make_unique<bench::BareSend>(bench::kFeature, g_detail.c_str(), bench::kValue);
    }
    if (route->spool_user) {
        const std::string failed = bench::become_spool_user();
        if (!failed.empty()) {
            fprintf(stderr, "velk_instructions: cannot become UID 1203: %s\n", failed.c_str());
            return 1;
        }
    }

    // Warm-up: lazy binding, the factory probe, first-use statics.
    for (int i = 0; i < 10; ++i) {
        const int result = route->call();
        if (result != route->expected) {
            fprintf(stderr, "velk_instructions: %s gave %d, not %d\n", route->name, result,
                    route->expected);
            return 1;
        }
    }
    if (heap_seed != 0) shape_heap(heap_seed);
    int failures = 0;
    CALLGRIND_START_INSTRUMENTATION;
    for (long i = 0; i < calls; ++i) failures += route->call() != route->expected;
    CALLGRIND_STOP_INSTRUMENTATION;
    bench::end_spool_user();
    if (failures != 0) {
        fprintf(stderr, "velk_instructions: %s failed %d of %ld calls\n", route->name, failures,
                calls);
        return 1;
    }
    printf("%s %ld calls\n", route->name, calls);
    return 0;
}
