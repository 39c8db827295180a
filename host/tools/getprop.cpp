// getprop [NAME [DEFAULT]]: prints a system property of the emulated device ("" or DEFAULT when
// unset), or with no NAME every property that is set, as "[name]: [value]" lines by name.
#include <sys/system_properties.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace {

using Property = std::pair<std::string, std::string>;

void add_property(void* cookie, const char* name, const char* value, uint32_t /*serial*/) {
    // An empty name: the slot was unset under our feet.
    if (name[0] != '\0') static_cast<std::vector<Property>*>(cookie)->emplace_back(name, value);
}

void read_property(const prop_info* pi, void* cookie) {
    __system_property_read_callback(pi, add_property, cookie);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 3) {
        fprintf(stderr, "usage: getprop [NAME [DEFAULT]]\n");
        return 2;
    }
    if (argc == 1) {
        std::vector<Property> properties;
        __system_property_foreach(read_property, &properties);
        std::sort(properties.begin(), properties.end());
        for (const Property& property : properties) {
            printf("[%s]: [%s]\n", property.first.c_str(), property.second.c_str());
        }
        return 0;
    }
    char value[PROP_VALUE_MAX];
    if (__system_property_get(argv[1], value) == 0 && argc == 3) {
        printf("%s\n", argv[2]);
    } else {
        printf("%s\n", value);
    }
    return 0;
}
