/*
 * Reads, writes and empties test files through descriptors rather than repeated path lookups. Both
 * writing functions share one opening step that checks the file before its content is touched, and
 * failures there end the process. Reading is lenient and reports no error.
 */
#include "helpers/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <android-base/unique_fd.h>

namespace test {
namespace {

[[noreturn]] void fail(const std::string& path, const char* why) {
    fprintf(stderr, "velk device: %s: %s\n", path.c_str(), why);
    exit(1);
}

// |path| opened for writing, when it is a regular file of one name and no symlink.
int open_for_writing(const std::string& path, int flags, mode_t mode) {
    // O_TRUNC isn't among the flags, here or from the callers: emptying waits until fstat has
    // accepted the file, so a rejected one keeps its content.
    const int fd = open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | flags, mode);
    if (fd < 0) fail(path, strerror(errno));
    struct stat status {};
    if (fstat(fd, &status) != 0) fail(path, strerror(errno));
    if (!S_ISREG(status.st_mode) || status.st_nlink != 1) {
        fail(path, "not a regular file of one name; left as it is");
    }
    return fd;
}

}  // namespace

std::string read_file(const std::string& path) {
    const android::base::unique_fd fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    std::string content;
    char chunk[8192];
    // A failed open skips the loop and gives "". An interrupted read is retried; any other error
    // ends the loop with what was read so far.
    for (ssize_t got; fd.get() >= 0 && (got = read(fd.get(), chunk, sizeof(chunk))) != 0;) {
        if (got > 0) {
            content.append(chunk, static_cast<size_t>(got));
        } else if (errno != EINTR) {
            break;
        }
    }
    return content;
}

bool file_exists(const std::string& path) {
    struct stat status {};
    return lstat(path.c_str(), &status) == 0;
}

void write_file(const std::string& path, const std::string& content, mode_t mode) {
    const android::base::unique_fd fd(open_for_writing(path, O_CREAT, mode));
    if (ftruncate(fd.get(), 0) != 0) fail(path, strerror(errno));
    for (size_t done = 0; done < content.size();) {
        const ssize_t written = write(fd.get(), content.data() + done, content.size() - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) fail(path, strerror(errno));
        done += static_cast<size_t>(written);
    }
    // On the descriptor, past the umask.
    if (fchmod(fd.get(), mode) != 0) fail(path, strerror(errno));
}

void empty_file(const std::string& path) {
    // Without O_CREAT a missing file is an error that ends the process, not a reason to make one.
    const android::base::unique_fd fd(open_for_writing(path, 0, 0));
    if (ftruncate(fd.get(), 0) != 0) fail(path, strerror(errno));
}

}  // namespace test
