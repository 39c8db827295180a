#include "spool/whitelist.h"

#include <algorithm>
#include <iterator>

namespace {

// Constant data, neither built nor destroyed: a thread of the caller may still ask while the
// process runs its exit-time destructors. Nothing at run time adds to it.
constexpr uid_t kWhitelist[] = {
        1203,
};

}  // namespace

namespace velk::whitelist {

bool is_allowed(const uid_t& uid) {
    return std::find(std::begin(kWhitelist), std::end(kWhitelist), uid) != std::end(kWhitelist);
}

}  // namespace velk::whitelist
