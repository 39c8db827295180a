#include "spool/whitelist.h"

#include <set>

namespace {

// Built by a static initialiser while the library loads, before any exported function can run,
// and only read afterwards, so it needs no lock. Nothing at run time adds to it.
const std::set<uid_t> kWhitelist = {
        1203,
};

}  // namespace

namespace velk::whitelist {

bool is_allowed(const uid_t& uid) {
    return kWhitelist.count(uid) != 0;
}

}  // namespace velk::whitelist
