#pragma once
// How a run of trawlex-cli ends early, and how its report reaches standard
// output without a half row: the standard streams made safe at start, the
// signals that end a run (SIGINT, SIGTERM, SIGHUP, and a broken pipe), the one
// stop flag the search polls, and the write that a stop cuts short.
//
// Threads: TakeStandardStreams and TakeSignals on the main thread before any
// other thread exists; the watcher on a thread of its own; RequestStop,
// StopRequested and WriteOut on any thread.
#include <cstddef>
#include <thread>

namespace cli {

// Opens /dev/null on each of the descriptors 0, 1 and 2 that is closed, so no
// file the search opens takes their numbers (the report would be written into
// a lock file). Returns whether standard output was closed: a report written
// to it then fails with EBADF, as a write to a closed descriptor does.
bool TakeStandardStreams();

// Blocks SIGINT, SIGTERM, SIGHUP and SIGUSR1 in this thread and so in every
// thread started after it, for WatchSignals to take; ignores SIGPIPE, so a
// write to a pipe nobody reads fails with EPIPE where it can be seen, and
// notes whether SIGPIPE was ignored already.
void TakeSignals();

// Takes the blocked signals until SIGUSR1 (see EndWatch). A signal that ends a
// run requests the stop; should the main thread not have ended the run within
// 80 ms of it (a write that a reader still holds up), the watcher ends it: the
// private object directory goes and the process dies by that signal.
void WatchSignals();
// Main thread, once the search has ended: the watcher returns and is joined.
void EndWatch(std::thread& watcher);

// Causes of a stop. A signal's number, or a write that failed.
inline constexpr int kStopWriteFailed = -1;
// -q: the first row is all the run needs.
inline constexpr int kStopEnough = -2;
// The first cause wins. Wakes every WriteOut waiting for room.
void RequestStop(int cause);
bool StopRequested();
int StopCause();

// Writes [p, p + size) to `fd`; false with errno set when it cannot, which
// also requests the stop (nothing more can be reported). To a pipe, socket or
// terminal, which a slow reader can hold up, it writes in pieces of at most
// PIPE_BUF bytes that end where a row ends (`rowEnd`) whenever one does, each
// once there is room for it, so a piece is never cut; a stop while it waits
// for room ends it there, with errno EINTR.
bool WriteOut(int fd, const char* p, size_t size, char rowEnd);

// The end of a run that the signal `sig` stopped (SIGPIPE for a broken pipe
// when SIGPIPE was not ignored at start): the private object directory is
// removed and the process dies by the signal.
[[noreturn]] void DieBy(int sig);
// Whether SIGPIPE was ignored when the run began.
bool PipeSignalWasIgnored();

}  // namespace cli
