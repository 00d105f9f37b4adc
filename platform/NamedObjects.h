#pragma once
// Named objects shared by every running copy of the program of one user:
// a mutex whose existence says a search runs, and a manual-reset event that asks
// it to stop. Both live as files in the user's object directory
// ($XDG_RUNTIME_DIR/trawlex while that runtime directory is usable, else the
// user's cache directory), which is used only when it is a real directory owned
// by the user with mode 0700.
//
// Lifetimes are carried by open-file-description locks, so the kernel ends them
// when a holder dies: a killed search never leaves the mutex behind, and a set
// event never outlives its last holder.
#include <atomic>
#include <memory>
#include <string>
#include <string_view>

namespace tx::os {

// Gives this process a private object directory of its own (removed at exit),
// so it neither sees nor disturbs the objects of other copies. The command-line
// front end calls it once, before it creates any object. Returns false, with the
// last error set, when the directory cannot be made.
bool UsePrivateObjectNamespace();
// Removes the private directory now, as the exit would: for a process about
// to die by a signal, which runs no exit handler. Any thread.
void EndPrivateObjectNamespace();

// The directory the named objects of this process live in ("" when none can be
// used; every create and open then fails).
std::string ObjectDirectory();

// `text` (a box's first line), followed by a second line naming the path that
// made the last create or open on this thread fail and why ("<path>: mode
// 0777, not 0700"), when it failed for a reason of the object directory or
// file. Call it on the thread that saw the failure, right after it.
std::string ExplainObjectFailure(std::string_view text);

class NamedMutex {
  public:
    // CreateMutexA, initially owned. Null on failure, with the last error set.
    static std::unique_ptr<NamedMutex> Create(std::string_view name);
    // OpenMutexA followed by CloseHandle: whether any holder, in this process or
    // another, has the mutex now. Never takes it and never waits.
    static bool Exists(std::string_view name);

    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;
    // ReleaseMutex and CloseHandle.
    ~NamedMutex();

  private:
    explicit NamedMutex(int fd);
    int m_fd;
};

class NamedEvent {
  public:
    // CreateEventA, manual reset, initially not set; opens the event instead when
    // another holder has it already. Null on failure, with the last error set.
    static std::unique_ptr<NamedEvent> Create(std::string_view name);
    // OpenEventA: null (last error ENOENT) when no holder has the event.
    static std::unique_ptr<NamedEvent> Open(std::string_view name);

    NamedEvent(const NamedEvent&) = delete;
    NamedEvent& operator=(const NamedEvent&) = delete;
    ~NamedEvent();  // CloseHandle

    // Any thread; Set and Reset are also safe in a signal handler.
    bool Set();
    bool Reset();
    // WaitForSingleObject with a time-out of 0: true exactly for WAIT_OBJECT_0.
    bool IsSet() const;

  private:
    explicit NamedEvent(int fd);
    void LendToPoll(std::string_view name);
    int m_fd;
    // Set while PollNamedEvent uses this handle (LendToPoll).
    std::atomic<bool>* m_lent = nullptr;
};

// The cancel poll: test the event by name without waiting and without joining
// its holders. An event that cannot be opened reads as not set. Any thread;
// cheap enough to run after every directory entry (one read while no cancel
// is asked for).
bool PollNamedEvent(std::string_view name);

}  // namespace tx::os
