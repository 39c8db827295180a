// Host stand-in for the platform base library's branch hints, which generated binder code uses.
#pragma once

#define LIKELY(exp) (__builtin_expect((exp) != 0, true))
#define UNLIKELY(exp) (__builtin_expect((exp) != 0, false))
