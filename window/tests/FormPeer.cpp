// A second copy of the program, as far as the named objects go.
//   tx_window_peer hold    holds "SEARCH_RUNNING" like a running search,
//                           prints "running", and on a cancel request resets
//                           the event as a search does at its end, prints
//                           "cancelled" and exits 0.
//   tx_window_peer cancel  waits for another copy's search, prints "seen",
//                           requests its cancel as Cancel Search does, and
//                           stays (as an open window would) until it ends.
// Both give up with exit status 1 after a minute.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "platform/NamedObjects.h"

namespace {

constexpr const char* kMutex = "SEARCH_RUNNING";
constexpr const char* kEvent = "CANCEL_SEARCH";

template <class Done>
bool WaitFor(Done done) {
    for (int i = 0; i < 6000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

void Say(const char* word) {
    std::printf("%s\n", word);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    // Every copy's form holds the event for as long as it lives.
    auto event = tx::os::NamedEvent::Create(kEvent);
    if (!event) return 2;
    if (std::strcmp(argv[1], "hold") == 0) {
        auto mutex = tx::os::NamedMutex::Create(kMutex);
        if (!mutex) return 2;
        Say("running");
        if (!WaitFor([&] { return event->IsSet(); })) return 1;
        mutex.reset();
        event->Reset();
        Say("cancelled");
        return 0;
    }
    if (std::strcmp(argv[1], "cancel") == 0) {
        Say("waiting");
        if (!WaitFor([] { return tx::os::NamedMutex::Exists(kMutex); })) return 1;
        Say("seen");
        if (!event->Set()) return 2;
        return WaitFor([] { return !tx::os::NamedMutex::Exists(kMutex); }) ? 0 : 1;
    }
    return 2;
}
