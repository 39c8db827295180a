#include "area_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <cerrno>

namespace host::properties {
namespace {

constexpr char kDeviceDir[] = VELK_DEVICE_ROOT "/dev";
constexpr char kAreaName[] = "__properties__";

// The folder that holds the area, itself no symlink; created when the device root exists.
int open_device_dir() {
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    const int dir = open(kDeviceDir, kFlags);
    if (dir >= 0 || errno != ENOENT) return dir;
    if (mkdir(kDeviceDir, 0755) != 0 && errno != EEXIST) return -1;
    return open(kDeviceDir, kFlags);
}

int open_area_in(int dir, bool writable) {
    int fd = openat(dir, kAreaName, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        // Exclusive, so that it is this call's own new file and no link planted meanwhile.
        fd = openat(dir, kAreaName, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            // Past the umask: with no property service, every process of the device sets
            // properties itself, whatever its user ID.
            fchmod(fd, 0666);
        } else if (errno == EEXIST) {
            fd = openat(dir, kAreaName, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
        }
    }
    if (fd < 0 && !writable && (errno == EACCES || errno == EROFS)) {
        fd = openat(dir, kAreaName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    }
    return fd;
}

bool header_is_formatted(const Header& header) {
    return header.magic.load(std::memory_order_acquire) == kMagic &&
           header.version.load(std::memory_order_relaxed) == kVersion &&
           header.slot_size.load(std::memory_order_relaxed) == sizeof(Slot) &&
           header.slot_count.load(std::memory_order_relaxed) == kSlotCount;
}

// Reads the first words of the file: all zero when a creator has not formatted it yet.
bool read_header(int fd, uint32_t (&words)[4]) {
    for (;;) {
        const ssize_t got = pread(fd, words, sizeof(words), 0);
        if (got == static_cast<ssize_t>(sizeof(words))) return true;
        if (got >= 0) {
            errno = EINVAL;  // too short for an area
            return false;
        }
        if (errno != EINTR) return false;
    }
}

// Formats a file that its creator left empty (new, or the creator died before formatting), or
// that an older build of this host left in its own layout. Any other content is not ours.
bool format_unless_current(int fd) {
    const AreaLock lock(fd);
    if (!lock.held()) return false;
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return false;
    uint32_t words[4] = {};
    if (status.st_size != 0 && !read_header(fd, words)) return false;
    const bool blank = words[0] == 0 && words[1] == 0 && words[2] == 0 && words[3] == 0;
    if (status.st_size == static_cast<off_t>(kAreaSize) && words[0] == kMagic &&
        words[1] == kVersion && words[2] == sizeof(Slot) && words[3] == kSlotCount) {
        return true;  // formatted meanwhile by another process
    }
    const bool ours = status.st_size == 0 ||
                      (blank && status.st_size == static_cast<off_t>(kAreaSize)) ||
                      words[0] == kMagic;
    if (!ours) {
        errno = EINVAL;
        return false;
    }
    if (ftruncate(fd, static_cast<off_t>(kAreaSize)) != 0) return false;
    void* const memory = mmap(nullptr, kAreaSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (memory == MAP_FAILED) return false;
    Word* const all = static_cast<Word*>(memory);
    all[0].store(0, std::memory_order_relaxed);  // no reader takes it for a current area
    for (size_t i = 1; i < kAreaSize / sizeof(Word); ++i)
        all[i].store(0, std::memory_order_relaxed);
    Header& header = static_cast<Area*>(memory)->header;
    header.version.store(kVersion, std::memory_order_relaxed);
    header.slot_size.store(sizeof(Slot), std::memory_order_relaxed);
    header.slot_count.store(kSlotCount, std::memory_order_relaxed);
    header.magic.store(kMagic, std::memory_order_release);
    munmap(memory, kAreaSize);
    return true;
}

}  // namespace

AreaLock::AreaLock(int fd) : fd_(fd) {
    while (!(held_ = flock(fd, LOCK_EX) == 0) && errno == EINTR) {
    }
}

int open_area(bool writable) {
    const UniqueFd dir(open_device_dir());
    if (!dir.ok()) return -1;
    const int fd = open_area_in(dir.get(), writable);
    if (fd < 0) return -1;
    struct stat status {};
    uint32_t words[4] = {};
    bool usable = fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    if (usable && (status.st_size != static_cast<off_t>(kAreaSize) || !read_header(fd, words) ||
                   words[0] != kMagic || words[1] != kVersion || words[2] != sizeof(Slot) ||
                   words[3] != kSlotCount)) {
        usable = format_unless_current(fd);
    }
    if (!usable) {
        const int saved = errno;
        close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

Area* map_area(int fd, bool writable) {
    struct stat status {};
    if (fstat(fd, &status) != 0) return nullptr;
    if (!S_ISREG(status.st_mode) || status.st_size != static_cast<off_t>(kAreaSize)) {
        errno = EINVAL;
        return nullptr;
    }
    const int protection = writable ? PROT_READ | PROT_WRITE : PROT_READ;
    void* const memory = mmap(nullptr, kAreaSize, protection, MAP_SHARED, fd, 0);
    if (memory == MAP_FAILED) return nullptr;
    Area* const area = static_cast<Area*>(memory);
    if (!header_is_formatted(area->header)) {
        munmap(memory, kAreaSize);
        errno = EINVAL;
        return nullptr;
    }
    return area;
}

void unmap_area(const Area* area) {
    if (area != nullptr) munmap(const_cast<Area*>(area), kAreaSize);
}

}  // namespace host::properties
