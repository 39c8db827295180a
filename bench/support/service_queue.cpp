/*
 * Brings the service to a known state between sends, so that timed calls meet the same conditions.
 * Pacer::settle first lets ServiceQueue wait until the service has read everything sent to it.
 * Then the regime decides: spin for a fixed pause, sleep until ThreadStates sees all the service's
 * threads asleep, or return at once. The queue's socket and the threads' stat files are kept open
 * between calls and looked up again when they stop answering.
 */
#include "support/service_queue.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <linux/sockios.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/timing.h"

namespace bench {
namespace {

bool is_connected_seqpacket(int fd) {
    int domain = 0;
    int type = 0;
    socklen_t size = sizeof(domain);
    if (getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &size) != 0 || domain != AF_UNIX) {
        return false;
    }
    size = sizeof(type);
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) != 0 || type != SOCK_SEQPACKET) {
        return false;
    }
    sockaddr_storage peer{};
    socklen_t peer_size = sizeof(peer);
    // Fails for a socket that only listens or was never connected, which leaves those out.
    return getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_size) == 0;
}

// The process's connections to services: how many, and the last one found.
int find_connections(int* count) {
    *count = 0;
    DIR* const listing = opendir("/proc/self/fd");
    if (listing == nullptr) return -1;
    int found = -1;
    while (const dirent* const entry = readdir(listing)) {
        const int fd = atoi(entry->d_name);
        // The dot test keeps "." and ".." from passing as descriptor 0, which atoi makes of them.
        // The listing's own descriptor is skipped, as it closes with the listing.
        if (entry->d_name[0] != '.' && fd != dirfd(listing) && is_connected_seqpacket(fd)) {
            found = fd;
            ++*count;
        }
    }
    closedir(listing);
    return found;
}

}  // namespace

bool ServiceQueue::wait_until_read() {
    int queued = 0;
    // The ioctl doubles as a check that the remembered descriptor still works; if it does not, the
    // search runs again.
    if (fd_ < 0 || ioctl(fd_, SIOCOUTQ, &queued) != 0) {
        int connections = 0;
        fd_ = find_connections(&connections);
        // No connection, nothing sent; with two, the service's is not known.
        if (connections != 1) return connections == 0;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // On a Unix socket this counts what the peer has not yet received, so 0 means that the last
    // message was read, not that it was handled.
    while (ioctl(fd_, SIOCOUTQ, &queued) == 0) {
        if (queued == 0) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        // Lets the service run when it shares this CPU.
        sched_yield();
    }
    return false;
}

const char* regime_name(SendRegime regime) {
    switch (regime) {
        case SendRegime::kPaced: return "paced";
        case SendRegime::kIdle: return "idle";
        case SendRegime::kBackToBack: return "back-to-back";
    }
    return "?";
}

bool parse_regime(const char* name, SendRegime* regime) {
    for (const SendRegime candidate :
         {SendRegime::kPaced, SendRegime::kIdle, SendRegime::kBackToBack}) {
        // Compares with regime_name's own texts, so the two directions cannot disagree. An unknown
        // name leaves the output untouched.
        if (strcmp(name, regime_name(candidate)) == 0) {
            *regime = candidate;
            return true;
        }
    }
    return false;
}

bool ThreadStates::asleep() {
    // Opened once and reused: a thread that starts later is not seen until the list is emptied and
    // built again.
    if (fds_.empty()) {
        const std::string tasks = "/proc/" + std::to_string(pid_) + "/task";
        DIR* const listing = opendir(tasks.c_str());
        if (listing == nullptr) return false;
        while (const dirent* const entry = readdir(listing)) {
            if (entry->d_name[0] == '.') continue;
            const std::string path = tasks + "/" + entry->d_name + "/stat";
            const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd >= 0) fds_.push_back(fd);
        }
        closedir(listing);
    }
    if (fds_.empty()) return false;
    for (const int fd : fds_) {
        char line[512];
        // Reading from offset 0 makes the kernel produce the current state each time, without
        // reopening the file.
        const ssize_t size = pread(fd, line, sizeof(line) - 1, 0);
        if (size <= 0) {
            // The whole list is dropped, so the next call scans the threads afresh.
            close_all();  // a thread that ended
            return false;
        }
        line[size] = '\0';
        // The state follows the command name, which is in parentheses and may hold any byte.
        const char* const name_end = strrchr(line, ')');
        // For "7 (a) b) S 1" the last parenthesis is the one after b, and the state S, an
        // interruptible sleep, stands two characters on. One thread in another state settles the
        // answer.
        if (name_end == nullptr || name_end[1] != ' ' || name_end[2] != 'S') return false;
    }
    return true;
}

void ThreadStates::close_all() {
    for (const int fd : fds_) close(fd);
    fds_.clear();
}

bool Pacer::settle() {
    if (!queue_.wait_until_read()) {
        fprintf(stderr, "bench: the service did not read what was sent to it\n");
        return false;
    }
    ++settled_;
    switch (regime_) {
        case SendRegime::kPaced: {
            // Busy, so that the sender's CPU stays as awake as the service's.
            const double end = now_ns() + kPacedPauseNs;
            while (now_ns() < end) {
            }
            // Looks at the threads only at every 64th send, which keeps the reads of /proc rare.
            if (settled_ % 64 == 0) {
                ++looks_;
                asleep_ += threads_.asleep();
            }
            return true;
        }
        case SendRegime::kIdle: {
            const timespec pause{0, kIdleSleepNs};
            for (int slept = 0; slept < 1000; ++slept) {
                nanosleep(&pause, nullptr);
                threads_.rescan();
                if (threads_.asleep()) {
                    ++looks_;
                    // Counts only a service found asleep at the first look; one that needed more
                    // sleeps adds to looks_ alone.
                    asleep_ += slept == 0;
                    return true;
                }
            }
            fprintf(stderr, "bench: the service did not fall asleep within a second\n");
            return false;
        }
        case SendRegime::kBackToBack: return true;
    }
    return false;
}

}  // namespace bench
