// The property store of the emulated device: <device root>/system.prop, one "name=value" a
// line, the last line for a name winning. Values are taken byte for byte, blanks included.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/system_properties.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace {

constexpr char kStorePath[] = VELK_DEVICE_ROOT "/system.prop";

std::string read_store() {
    std::string content;
    const int fd = open(kStorePath, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return content;
    char chunk[4096];
    for (;;) {
        const ssize_t got = read(fd, chunk, sizeof(chunk));
        if (got <= 0) break;
        content.append(chunk, static_cast<size_t>(got));
    }
    close(fd);
    return content;
}

// Finds the last line "name=..." of |content|; npos when there is none.
// |name| is a view: a read takes no heap block beyond the store's own text.
size_t find_value(const std::string& content, std::string_view name, size_t* size) {
    size_t found = std::string::npos;
    for (size_t line = 0; line < content.size();) {
        size_t end = content.find('\n', line);
        if (end == std::string::npos) end = content.size();
        if (end - line > name.size() && content.compare(line, name.size(), name) == 0 &&
            content[line + name.size()] == '=') {
            found = line + name.size() + 1;
            *size = end - found;
        }
        line = end + 1;
    }
    return found;
}

}  // namespace

extern "C" int __system_property_get(const char* name, char* value) {
    value[0] = '\0';
    const std::string content = read_store();
    size_t size = 0;
    const size_t at = find_value(content, name, &size);
    if (at == std::string::npos) return 0;
    if (size > PROP_VALUE_MAX - 1) size = PROP_VALUE_MAX - 1;
    memcpy(value, content.data() + at, size);
    value[size] = '\0';
    return static_cast<int>(size);
}

extern "C" int __system_property_set(const char* name, const char* value) {
    const size_t name_size = strlen(name);
    if (name_size == 0 || strchr(name, '=') != nullptr || strchr(name, '\n') != nullptr ||
        strlen(value) >= PROP_VALUE_MAX || strchr(value, '\n') != nullptr) {
        return -1;
    }
    // Writers take turns on a lock file and replace the store by rename, so readers always see
    // a whole file.
    const int lock = open(VELK_DEVICE_ROOT "/system.prop.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (lock < 0) return -1;
    int result = -1;
    if (flock(lock, LOCK_EX) == 0) {
        std::string content = read_store();
        size_t size = 0;
        const bool is_set = find_value(content, name, &size) != std::string::npos && size > 0;
        if (!(is_set && strncmp(name, "ro.", 3) == 0)) {
            if (!content.empty() && content.back() != '\n') content += '\n';
            content += std::string(name) + "=" + value + "\n";
            const std::string temporary = std::string(kStorePath) + ".new";
            const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd >= 0) {
                const bool written = write(fd, content.data(), content.size()) ==
                                     static_cast<ssize_t>(content.size());
                close(fd);
                if (written && rename(temporary.c_str(), kStorePath) == 0) result = 0;
            }
        }
    }
    close(lock);
    return result;
}
