/*
 * Forks a child that takes the flock, reports over one pipe whether it got it, then blocks on a
 * second pipe. The constructor waits for that report, so held() is settled once it returns, and
 * the destructor lets the child go by closing the second pipe.
 */
#include "testing/lock_holder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "testing/user_id.h"

namespace test {

LockHolder::LockHolder(uid_t uid, const std::string& path) {
    int taken[2], release[2];
    if (pipe2(taken, O_CLOEXEC) != 0) return;
    if (pipe2(release, O_CLOEXEC) != 0) {
        close(taken[0]);
        close(taken[1]);
        return;
    }
    pid_ = fork();
    if (pid_ == 0) {
        // While the child kept its own copy of this end, its read of |release| would never see the
        // end.
        close(release[1]);
        const int fd = become_uid(uid).empty() ? open(path.c_str(), O_RDONLY | O_CLOEXEC) : -1;
        // With LOCK_NB a lock held elsewhere gives 'n' at once instead of blocking the
        // constructor.
        const char outcome = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
        char byte;
        // Holds on until the other end of |release| closes.
        _exit(write(taken[1], &outcome, 1) == 1 && read(release[0], &byte, 1) == 0 ? 0 : 1);
    }
    // With this copy closed, a child that dies before it reports ends the read below with 0 bytes,
    // and held_ stays false.
    close(taken[1]);
    close(release[0]);
    char outcome = 0;
    held_ = pid_ > 0 && read(taken[0], &outcome, 1) == 1 && outcome == 'y';
    close(taken[0]);
    release_ = release[1];
}

LockHolder::~LockHolder() {
    close(release_);
    while (pid_ > 0 && waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace test
