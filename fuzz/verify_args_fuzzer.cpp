// velk_verify_args on command lines made from the input, against the checker's rules as stated
// independently here: the result, the three outputs and the one log line of a failure.
//
// Input: one byte for the argument count (as a signed number, taken modulo 8), one byte whose
// low three bits null the feature, detail and value outputs, then the arguments separated by
// NUL bytes. Each argument is a heap block of its own size, so that reading past it is caught.
#include <android/log.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/test_hooks.h"
#include "support/check.h"
#include "support/device.h"
#include "support/log_records.h"
#include "velk.h"

namespace {

struct Expected {
    int result = 0;
    const char* feature = nullptr;
    const char* detail = nullptr;
    long value = 0;
    std::string line;  // the error line, or "" for none
};

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The value rules: white space, one optional sign, decimal digits, then nothing. No digit at
// all reads as 0 stopped at the very start, so only an empty text passes that way. A number
// beyond 64 bits is out of range whatever follows it.
void expect_value(const char* text, Expected* expected) {
    const char* at = text;
    while (is_space(*at)) ++at;
    bool negative = false;
    if (*at == '+' || *at == '-') negative = *at++ == '-';
    const char* const first_digit = at;
    const unsigned long long limit = negative ? 9223372036854775808ULL : 9223372036854775807ULL;
    unsigned long long magnitude = 0;
    bool out_of_range = false;
    for (; *at >= '0' && *at <= '9'; ++at) {
        const unsigned digit = static_cast<unsigned>(*at - '0');
        if (magnitude > (limit - digit) / 10) out_of_range = true;
        if (!out_of_range) magnitude = magnitude * 10 + digit;
    }
    if (at == first_digit) at = text;
    if (out_of_range) {
        expected->result = -ERANGE;
        expected->line = std::string("Error. Field 'value': ") + strerror(ERANGE);
    } else if (*at != '\0') {
        expected->result = -EINVAL;
        expected->line = "Error. Field 'value' must be a number.";
    } else if (negative) {
        expected->value = magnitude == 9223372036854775808ULL ? -9223372036854775807L - 1
                                                              : -static_cast<long>(magnitude);
    } else {
        expected->value = static_cast<long>(magnitude);
    }
}

Expected expect(int argc, char** argv, bool outputs_given) {
    Expected expected;
    if (!outputs_given) {
        expected.result = -EINVAL;
        expected.line = "Internal error: invalid arguments to verify_args.";
        return expected;
    }
    if (argc < 2 || argc > 4) {
        expected.result = -EINVAL;
        expected.line = "Error. 1 to 3 arguments expected: feature code; detail; value.";
        return expected;
    }
    if (strlen(argv[1]) != 4) {
        expected.result = -EINVAL;
        expected.line = "Error. Feature Code must have 4 bytes.";
        return expected;
    }
    expected.feature = argv[1];
    if (argc == 2) return expected;
    expected.detail = argv[2];
    if (argc == 3) return expected;
    expect_value(argv[3], &expected);
    return expected;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    fuzz::prepare_device();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const int argc = static_cast<int8_t>(data[0]) % 8;
    const uint8_t nulls = data[1];

    std::vector<std::unique_ptr<char[]>> arguments;
    const auto add = [&](const char* bytes, size_t count) {
        arguments.emplace_back(new char[count + 1]);
        memcpy(arguments.back().get(), bytes, count);
        arguments.back()[count] = '\0';
    };
    add("fuzz", 4);
    const char* const text = reinterpret_cast<const char*>(data + 2);
    const size_t text_size = size - 2;
    for (size_t start = 0; start <= text_size;) {
        const void* const nul = memchr(text + start, '\0', text_size - start);
        const size_t end = nul != nullptr ? static_cast<const char*>(nul) - text : text_size;
        add(text + start, end - start);
        start = end + 1;
    }
    // As many entries as the count says, and the terminating null.
    while (arguments.size() < static_cast<size_t>(argc > 0 ? argc : 0)) add("", 0);
    std::vector<char*> argv;
    for (const auto& argument : arguments) argv.push_back(argument.get());
    argv.push_back(nullptr);

    const char* const kUntouched = "untouched";
    const char* feature = kUntouched;
    const char* detail = kUntouched;
    long value = 42;
    const bool outputs_given = (nulls & 7) == 0;
    const Expected expected = expect(argc, argv.data(), outputs_given);

    std::vector<test::LogRecord> records;
    host::set_log_sink(fuzz::capture_log_record, &records);
    const int result =
            velk_verify_args(argc, argv.data(), (nulls & 1) ? nullptr : &feature,
                             (nulls & 2) ? nullptr : &detail, (nulls & 4) ? nullptr : &value);
    host::set_log_sink(nullptr, nullptr);

    FUZZ_CHECK(result == expected.result);
    if (outputs_given) {
        FUZZ_CHECK(feature == expected.feature);
        FUZZ_CHECK(detail == expected.detail);
        FUZZ_CHECK(value == expected.value);
    } else {
        // The outputs that were given stay as they were.
        FUZZ_CHECK(feature == kUntouched && detail == kUntouched && value == 42);
    }
    if (expected.line.empty()) {
        FUZZ_CHECK(records.empty());
    } else {
        FUZZ_CHECK(records.size() == 1);
        FUZZ_CHECK(records[0].priority == ANDROID_LOG_ERROR);
        FUZZ_CHECK(records[0].tag == "VELK-LIB");
        FUZZ_CHECK(records[0].text == expected.line);
    }
    return 0;
}
