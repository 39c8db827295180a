// The values of sys.boot_completed that the tests try, and whether each is a completed boot:
// only exactly "1" is, so a near miss of every kind is here, and no value at all.
#pragma once

namespace test {

struct BootValue {
    const char* value;  // null: unset
    bool completed;
};

inline constexpr BootValue kBootValues[] = {
        {"1", true},   {nullptr, false}, {"", false},   {"0", false},  {"true", false},
        {"11", false}, {"1 ", false},    {" 1", false}, {"01", false},
};

}  // namespace test
