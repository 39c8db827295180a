// send_while_exiting THREADS: starts THREADS threads that send messages through libvelk.so
// for ever, and returns from main once each has sent one. exit() then runs the process's
// exit-time destructors while the threads are still sending, as in any program that ends
// without stopping its threads first. The device decides which route the messages take.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "velk.h"

namespace {

// Trivially destructible: the threads count here until the process is gone.
std::atomic<int> g_first_sends{0};

void send_for_ever() {
    velk_send_message("EXIT", "sent while the process exits", 0);
    ++g_first_sends;
    for (long n = 1;; ++n) velk_send_message("EXIT", "sent while the process exits", n);
}

}  // namespace

int main(int argc, char** argv) {
    const int threads = argc == 2 ? atoi(argv[1]) : 0;
    if (threads <= 0) {
        fprintf(stderr, "usage: send_while_exiting THREADS\n");
        return 2;
    }
    for (int i = 0; i < threads; ++i) std::thread(send_for_ever).detach();
    while (g_first_sends.load() < threads) std::this_thread::yield();
    return 0;
}
