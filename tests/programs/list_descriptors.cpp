// list_descriptors: prints the descriptors that it was started with, one a line, in order; but
// for standard output and standard error, with what each refers to. Tests exec it to see what a
// child inherits.
#include <dirent.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <set>

int main() {
    DIR* const dir = opendir("/proc/self/fd");
    if (dir == nullptr) return 1;
    std::set<int> descriptors;
    while (const dirent* const entry = readdir(dir)) {
        char* end = nullptr;
        const long fd = strtol(entry->d_name, &end, 10);
        if (end != entry->d_name && *end == '\0' && fd != dirfd(dir)) {
            descriptors.insert(static_cast<int>(fd));
        }
    }
    closedir(dir);
    for (const int fd : descriptors) {
        if (fd == 1 || fd == 2) {
            printf("%d\n", fd);
            continue;
        }
        char link[64];
        char target[PATH_MAX] = {};
        snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
        const ssize_t size = readlink(link, target, sizeof(target) - 1);
        printf("%d -> %s\n", fd, size > 0 ? target : "?");
    }
    return 0;
}
