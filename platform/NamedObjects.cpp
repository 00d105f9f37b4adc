#include "platform/NamedObjects.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <vector>

#include "platform/LastError.h"
#include "platform/ThreadFiles.h"

// Each object is a file in the object directory; its state lives in
// open-file-description locks, which the kernel drops when the last descriptor
// of the description closes, also when the process is killed. Every handle
// opens the file afresh, so each has a description of its own and a probe from
// yet another description sees the locks of all of them, this process's too.
//
// Mutex file, byte 0: a shared lock per handle; the mutex exists while one is held.
// Event file:
//   byte 1 (lock)    a shared lock per handle: the event's holders;
//   byte 2 (lock)    taken exclusively while a handle is made, so that "nobody
//                    holds it" and taking the holder lock happen as one step;
//   byte 0 (content) the state, 1 when set.
// A set state stays until a holder resets it, also after the handle that set it
// is closed, as long as anyone holds the event; the first holder of a fresh
// event clears what an earlier generation left, so a set state never outlives
// the last holder, also when every holder was killed.

namespace tx::os {

namespace {

constexpr off_t kStateByte = 0;
constexpr off_t kHolderByte = 1;
constexpr off_t kGuardByte = 2;

bool Lock(int fd, short type, off_t byte, bool wait = false) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = byte;
    fl.l_len = 1;
    for (;;) {
        if (::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) == 0) return true;
        if (errno != EINTR) return false;
    }
}

// Whether any other description holds a lock on `byte`.
bool LockedElsewhere(int fd, off_t byte) {
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = byte;
    fl.l_len = 1;
    if (::fcntl(fd, F_OFD_GETLK, &fl) != 0) return false;
    return fl.l_type != F_UNLCK;
}

bool WriteState(int fd, char state) {
    for (;;) {
        if (::pwrite(fd, &state, 1, 0) == 1) return true;
        if (errno != EINTR) return false;
    }
}

char ReadState(int fd) {
    char state = 0;
    for (;;) {
        ssize_t n = ::pread(fd, &state, 1, 0);
        if (n >= 0) return n == 1 ? state : 0;
        if (errno != EINTR) return 0;
    }
}

// --- the object directory -------------------------------------------------

struct Directory {
    std::string path;
    dev_t dev;
    ino_t ino;
    int fd;  // kept open for the process; replaced ones are kept too
};

struct Namespace {
    std::mutex mutex;
    std::string privatePath;  // set once UsePrivateObjectNamespace succeeded
    std::vector<Directory> opened;
    struct PollFd {
        int dir;
        std::string name;
        int fd;
        // The state byte, mapped shared and read-only once the file has it, so
        // that a poll while no cancel is asked for makes no system call.
        const volatile char* state = nullptr;
        // Opened on the process's descriptor table at this epoch (ThreadFiles.h).
        uint64_t openedAt = 0;
        // A handle of this process's that holds the event lent it: while it
        // holds, the state is current and a set one is live. Never freed.
        std::atomic<bool>* held = nullptr;
    };
    std::vector<PollFd> polls;  // never closed nor unmapped, like the directories
};

Namespace& TheNamespace() {
    static Namespace* ns = new Namespace;  // never destroyed: used at exit
    return *ns;
}

// Why the last create or open on this thread failed, as "<path>: <reason>";
// empty after a success. Read by ExplainObjectFailure.
thread_local std::string t_failure;

void Fail(const std::string& path, int32_t err, std::string why = {}) {
    SetLastError(err);
    t_failure = path + ": " + (why.empty() ? std::string(std::strerror(err)) : std::move(why));
}

std::string HomeDirectory() {
    if (const char* h = std::getenv("HOME"); h != nullptr && h[0] == '/') return h;
    if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr)
        return pw->pw_dir;
    return {};
}

// The shared object directory: in the per-user runtime directory, else in the
// user's own cache directory. Never a fixed name in /tmp, where any other user
// could make it first and so block every search of ours.
struct Candidate {
    std::string path;  // "" when there is no home to put it in
    bool makeParents;
};

// $XDG_RUNTIME_DIR when it can be used: an absolute path to a directory of
// ours that we may enter and write to. One that is missing, someone else's or
// closed to us is passed over as if unset, so a stale variable (a session that
// ended, a su to another user) never stops a search. "" otherwise.
std::string UsableRuntimeDirectory() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || runtime[0] != '/') return {};
    struct stat st;
    if (::stat(runtime, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return {};
    if (::access(runtime, W_OK | X_OK) != 0) return {};
    return runtime;
}

// The user's own cache directory for the program, "" without a home.
std::string CacheDirectory() {
    const char* cache = std::getenv("XDG_CACHE_HOME");
    if (cache != nullptr && cache[0] == '/') return std::string(cache) + "/trawlex";
    const std::string home = HomeDirectory();
    if (home.empty()) return {};
    return home + "/.cache/trawlex";
}

Candidate SharedDirectory() {
    const std::string runtime = UsableRuntimeDirectory();
    if (!runtime.empty()) return {runtime + "/trawlex", false};
    std::string cache = CacheDirectory();
    return {cache, !cache.empty()};
}

// Makes the missing parents of `path`, mode 0700.
void MakeParents(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos || slash == 0) return;
    const std::string parent = path.substr(0, slash);
    struct stat st;
    if (::stat(parent.c_str(), &st) == 0) return;
    MakeParents(parent);
    ::mkdir(parent.c_str(), 0700);
}

// Usable: a real directory of ours that nobody else may enter. 0, or the
// error with the reason in `why`.
int CheckDirectory(const struct stat& st, std::string* why = nullptr) {
    auto refuse = [&](int err, std::string reason) {
        if (why) *why = std::move(reason);
        return err;
    };
    if (S_ISLNK(st.st_mode)) return refuse(ELOOP, "a symbolic link, not a directory");
    if (!S_ISDIR(st.st_mode)) return refuse(ENOTDIR, "not a directory");
    if (st.st_uid != ::geteuid()) {
        return refuse(EPERM, "owned by uid " + std::to_string(st.st_uid) + ", not by uid " +
                                 std::to_string(::geteuid()));
    }
    if ((st.st_mode & 07777) != 0700) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        return refuse(EPERM, std::string("mode ") + mode + ", not 0700");
    }
    return 0;
}

// A directory that others may write to lets them make our name first.
bool InWorldWritableDirectory(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const std::string parent = slash == 0 ? "/" : path.substr(0, slash);
    struct stat st;
    return ::stat(parent.c_str(), &st) == 0 && (st.st_mode & S_IWOTH) != 0;
}

enum class Recheck : bool { No = false, Yes = true };

// The directory's descriptor, or -1 with the last error set. Looked up afresh
// each time from the environment, so a changed XDG_RUNTIME_DIR takes effect,
// and with Recheck::Yes the path is checked again, so a directory that was
// moved, replaced or opened up since is not used any longer. The cancel poll,
// which runs after every entry of a walk, skips that check: only this user can
// move or change the directory, and the next create or existence test, which
// the window makes at every idle moment, checks it again.
int DirectoryFd(Recheck recheck, std::string* pathOut = nullptr) {
    Namespace& ns = TheNamespace();
    std::lock_guard lock(ns.mutex);
    const bool isPrivate = !ns.privatePath.empty();
    const Candidate shared = isPrivate ? Candidate{ns.privatePath, false} : SharedDirectory();
    const std::string& path = shared.path;
    if (path.empty()) {
        Fail("$HOME", ENOENT, "no home directory for the named objects");
        return -1;
    }
    if (recheck == Recheck::No) {
        for (auto d = ns.opened.rbegin(); d != ns.opened.rend(); ++d) {
            if (d->path == path) return d->fd;
        }
    }
    if (!isPrivate && InWorldWritableDirectory(path)) {
        Fail(path, EPERM, "in a directory that every user may write to");
        return -1;
    }
    std::string why;
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0) {
        if (int err = CheckDirectory(st, &why)) {
            Fail(path, err, why);
            return -1;
        }
        for (const Directory& d : ns.opened) {
            if (d.path == path && d.dev == st.st_dev && d.ino == st.st_ino) {
                if (pathOut) *pathOut = path;
                return d.fd;
            }
        }
    } else {
        const int missing = errno;
        if (isPrivate || missing != ENOENT) {
            Fail(path, missing);
            return -1;
        }
        if (shared.makeParents) MakeParents(path);
        if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
            Fail(path, errno);
            return -1;
        }
    }
    // Checked again on the opened descriptor: the path may have changed since.
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        Fail(path, err, err == ELOOP ? "a symbolic link, not a directory" : "");
        return -1;
    }
    int err = ::fstat(fd, &st) == 0 ? CheckDirectory(st, &why) : errno;
    if (err != 0) {
        ::close(fd);
        Fail(path, err, why);
        return -1;
    }
    ns.opened.push_back(Directory{path, st.st_dev, st.st_ino, fd});
    if (pathOut) *pathOut = path;
    return fd;
}

bool ValidName(std::string_view name) {
    return !name.empty() && name.size() < 200 && name != "." && name != ".." &&
           name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

// Opens the object's file; -1 with the last error set.
int OpenObject(std::string_view name, const char* suffix, bool create,
               Recheck recheck = Recheck::Yes) {
    if (!ValidName(name)) {
        SetLastError(EINVAL);
        return -1;
    }
    t_failure.clear();
    std::string dirPath;
    int dir = DirectoryFd(recheck, &dirPath);
    if (dir < 0) return -1;
    std::string file(name);
    file += suffix;
    int flags = O_RDWR | O_NOFOLLOW | O_CLOEXEC;
    if (create) flags |= O_CREAT;
    int fd;
    do {
        fd = ::openat(dir, file.c_str(), flags, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int err = errno;
        Fail(dirPath + "/" + file, err, err == ELOOP ? "a symbolic link" : "");
        return -1;
    }
    struct stat st;
    if (recheck == Recheck::Yes && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        ::close(fd);
        Fail(dirPath + "/" + file, EINVAL, "not a regular file");
        return -1;
    }
    return fd;
}

constexpr const char* kMutexSuffix = ".mutex";
constexpr const char* kEventSuffix = ".event";

// Makes a handle on an event file: under the guard, clears a state no live
// holder stands for (when `create`), or fails with ENOENT when nobody holds it.
bool JoinEvent(int fd, bool create) {
    if (!Lock(fd, F_WRLCK, kGuardByte, true)) {
        SetLastError(errno);
        return false;
    }
    bool ok = true;
    if (!LockedElsewhere(fd, kHolderByte)) {
        if (create) {
            ok = WriteState(fd, 0);
        } else {
            SetLastError(ENOENT);
            ok = false;
        }
    }
    if (ok && !Lock(fd, F_RDLCK, kHolderByte)) {
        SetLastError(errno);
        ok = false;
    }
    Lock(fd, F_UNLCK, kGuardByte);
    return ok;
}

// Maps the state byte of the event file `fd`; null when the file does not
// hold it yet (a maker that has not written it), since touching a mapped page
// past the end of the file raises SIGBUS. Nothing here ever shortens an event
// file, so a byte that was there when mapped stays readable.
const volatile char* MapState(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0 || st.st_size <= kStateByte) return nullptr;
    void* p = ::mmap(nullptr, 1, PROT_READ, MAP_SHARED, fd, 0);
    return p == MAP_FAILED ? nullptr : static_cast<const volatile char*>(p);
}

struct PollHandle {
    int fd = -1;
    const volatile char* state = nullptr;
    const std::atomic<bool>* held = nullptr;
};

// The event's descriptor and mapped state for polling, made once per directory
// and name; fd -1 when the event cannot be opened (not made yet, or no usable
// directory).
PollHandle PollDescriptor(std::string_view name) {
    if (OnOwnDescriptorTable()) {
        // A thread with a table of its own opens nothing here (what it opened
        // would be no use to any other thread), and uses a kept handle only
        // when its table was copied with it in.
        Namespace& ns = TheNamespace();
        std::lock_guard lock(ns.mutex);
        for (auto p = ns.polls.rbegin(); p != ns.polls.rend(); ++p) {
            if (p->name != name) continue;
            if (!InThisTable(p->openedAt)) return {};
            if (p->state == nullptr && p->held == nullptr) p->state = MapState(p->fd);
            return {p->fd, p->state, p->held};
        }
        return {};
    }
    const int dir = DirectoryFd(Recheck::No);
    if (dir < 0) return {};
    Namespace& ns = TheNamespace();
    auto known = [&]() -> Namespace::PollFd* {
        for (Namespace::PollFd& p : ns.polls) {
            if (p.dir == dir && p.name == name) return &p;
        }
        return nullptr;
    };
    {
        std::lock_guard lock(ns.mutex);
        if (Namespace::PollFd* p = known()) {
            if (p->state == nullptr && p->held == nullptr) p->state = MapState(p->fd);
            return {p->fd, p->state, p->held};
        }
    }
    const int fd = OpenObject(name, kEventSuffix, false, Recheck::No);
    if (fd < 0) return {};
    std::lock_guard lock(ns.mutex);
    if (Namespace::PollFd* p = known()) {
        ::close(fd);  // another thread was first
        return {p->fd, p->state, p->held};
    }
    ns.polls.push_back(
        Namespace::PollFd{dir, std::string(name), fd, MapState(fd), DescriptorEpoch()});
    return {fd, ns.polls.back().state};
}

constexpr const char* kOwnerFile = "owner.lock";

// Removes the files of directory `fd` (there are no subdirectories) and the
// directory itself, named `name` in `parent`.
void RemoveObjectDirectory(int parent, const char* name, int fd) {
    if (DIR* d = ::fdopendir(fd)) {
        std::vector<std::string> names;
        while (const dirent* e = ::readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..") names.push_back(std::move(n));
        }
        for (const std::string& n : names) ::unlinkat(::dirfd(d), n.c_str(), 0);
        ::closedir(d);
    } else {
        ::close(fd);
    }
    ::unlinkat(parent, name, AT_REMOVEDIR);
}

void RemovePrivateDirectory() {
    Namespace& ns = TheNamespace();
    std::lock_guard lock(ns.mutex);
    if (ns.privatePath.empty()) return;
    int fd = ::open(ns.privatePath.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) RemoveObjectDirectory(AT_FDCWD, ns.privatePath.c_str(), fd);
}

// Private directories of processes that died without their exit handlers (a
// command line killed with SIGKILL) are removed by the next one. A directory
// is made under a name of `making` and renamed to one of `prefix` only once its
// owner lock is held, so one of `prefix` whose lock nobody holds has lost its
// owner. One still under a name of `making` counts as abandoned when it is old
// enough that its maker cannot still be about to take the lock.
void SweepAbandonedPrivateDirectories(const std::string& base, const std::string& prefix,
                                      const std::string& making, const std::string& own) {
    int baseFd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (baseFd < 0) return;
    DIR* d = ::fdopendir(baseFd);
    if (d == nullptr) {
        ::close(baseFd);
        return;
    }
    std::vector<std::string> candidates;
    while (const dirent* e = ::readdir(d)) {
        std::string n = e->d_name;
        if ((n.rfind(prefix, 0) == 0 || n.rfind(making, 0) == 0) && base + "/" + n != own) {
            candidates.push_back(std::move(n));
        }
    }
    const time_t now = ::time(nullptr);
    for (const std::string& n : candidates) {
        int fd = ::openat(baseFd, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st;
        if (::fstat(fd, &st) != 0 || CheckDirectory(st) != 0 ||
            (n.rfind(making, 0) == 0 && now - st.st_mtime < 60)) {
            ::close(fd);
            continue;
        }
        int owner = ::openat(fd, kOwnerFile, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        const bool alive = owner >= 0 && LockedElsewhere(owner, 0);
        if (owner >= 0) ::close(owner);
        if (alive) {
            ::close(fd);
            continue;
        }
        RemoveObjectDirectory(baseFd, n.c_str(), fd);
    }
    ::closedir(d);
}

}  // namespace

bool UsePrivateObjectNamespace() {
    Namespace& ns = TheNamespace();
    std::lock_guard lock(ns.mutex);
    if (!ns.privatePath.empty()) return true;
    // In the runtime directory; without a usable one, in the user's cache
    // directory (made 0700, and checked as the shared one is); without a home,
    // in /tmp, where mkdtemp's fresh name and mode 0700 keep others out.
    std::string base = UsableRuntimeDirectory();
    if (base.empty()) {
        const std::string cache = CacheDirectory();
        if (!cache.empty()) {
            MakeParents(cache);
            ::mkdir(cache.c_str(), 0700);
            struct stat st;
            if (::lstat(cache.c_str(), &st) == 0 && CheckDirectory(st) == 0) base = cache;
        }
    }
    if (base.empty()) base = "/tmp";
    const std::string uid = std::to_string(::getuid()) + "-";
    const std::string prefix = "trawlex-private-" + uid;
    const std::string making = ".trawlex-making-" + uid;
    std::string made = base + "/" + making + "XXXXXX";
    // mkdtemp makes it 0700 and never reuses an existing name.
    if (::mkdtemp(made.data()) == nullptr) {
        SetLastError(errno);
        return false;
    }
    const std::string path = base + "/" + prefix + made.substr(made.size() - 6);
    // Held, never closed, for the life of the process: the directory is in use.
    // Taken before the directory gets its name, so a sweep never sees it free.
    const std::string ownerPath = made + "/" + kOwnerFile;
    int owner = ::open(ownerPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (owner < 0 || !Lock(owner, F_RDLCK, 0) ||
        ::renameat2(AT_FDCWD, made.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0) {
        SetLastError(errno);
        if (owner >= 0) ::close(owner);
        ::unlink(ownerPath.c_str());
        ::rmdir(made.c_str());
        return false;
    }
    ns.privatePath = path;
    static bool registered = false;
    if (!registered) {
        registered = true;
        std::atexit(RemovePrivateDirectory);
    }
    SweepAbandonedPrivateDirectories(base, prefix, making, path);
    return true;
}

void EndPrivateObjectNamespace() {
    RemovePrivateDirectory();
}

std::string ExplainObjectFailure(std::string_view text) {
    std::string out(text);
    if (!t_failure.empty()) out.append("\n").append(t_failure);
    return out;
}

std::string ObjectDirectory() {
    std::string path;
    if (DirectoryFd(Recheck::Yes, &path) < 0) return {};
    return path;
}

// --- mutex ----------------------------------------------------------------

NamedMutex::NamedMutex(int fd) : m_fd(fd) {}

NamedMutex::~NamedMutex() {
    if (m_fd >= 0) ::close(m_fd);
}

std::unique_ptr<NamedMutex> NamedMutex::Create(std::string_view name) {
    int fd = OpenObject(name, kMutexSuffix, true);
    if (fd < 0) return nullptr;
    if (!Lock(fd, F_RDLCK, kStateByte)) {
        SetLastError(errno);
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<NamedMutex>(new NamedMutex(fd));
}

bool NamedMutex::Exists(std::string_view name) {
    int fd = OpenObject(name, kMutexSuffix, false);
    if (fd < 0) return false;
    const bool held = LockedElsewhere(fd, kStateByte);
    ::close(fd);
    return held;
}

// --- event ----------------------------------------------------------------

NamedEvent::NamedEvent(int fd) : m_fd(fd) {}

NamedEvent::~NamedEvent() {
    if (m_fd < 0) return;
    if (m_lent == nullptr) {
        ::close(m_fd);
        return;
    }
    // The poll keeps the descriptor (polls are never closed): it only stops
    // being a holder, so its polls look for other holders again.
    m_lent->store(false);
    Lock(m_fd, F_UNLCK, kHolderByte);
}

void NamedEvent::LendToPoll(std::string_view name) {
    // The cancel poll of this process uses this handle, not one more of its
    // own: under a low limit on descriptors each is the search's.
    const int dir = DirectoryFd(Recheck::No);
    if (dir < 0) return;
    Namespace& ns = TheNamespace();
    std::lock_guard lock(ns.mutex);
    for (const Namespace::PollFd& p : ns.polls) {
        if (p.dir == dir && p.name == name) return;
    }
    // Read, not mapped: a mapping would keep the description, and with it the
    // holder's lock, alive past a killed process's end for as long as the
    // kernel takes to tear its memory down.
    m_lent = new std::atomic<bool>(true);
    ns.polls.push_back(
        Namespace::PollFd{dir, std::string(name), m_fd, nullptr, DescriptorEpoch(), m_lent});
}

std::unique_ptr<NamedEvent> NamedEvent::Create(std::string_view name) {
    int fd = OpenObject(name, kEventSuffix, true);
    if (fd < 0) return nullptr;
    if (!JoinEvent(fd, true)) {
        ::close(fd);
        return nullptr;
    }
    std::unique_ptr<NamedEvent> event(new NamedEvent(fd));
    event->LendToPoll(name);
    return event;
}

std::unique_ptr<NamedEvent> NamedEvent::Open(std::string_view name) {
    int fd = OpenObject(name, kEventSuffix, false);
    if (fd < 0) return nullptr;
    if (!JoinEvent(fd, false)) {
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<NamedEvent>(new NamedEvent(fd));
}

bool NamedEvent::Set() {
    if (!WriteState(m_fd, 1)) {
        SetLastError(errno);
        return false;
    }
    return true;
}

bool NamedEvent::Reset() {
    if (!WriteState(m_fd, 0)) {
        SetLastError(errno);
        return false;
    }
    return true;
}

bool NamedEvent::IsSet() const {
    // This handle is a holder, so the state byte is current.
    return ReadState(m_fd) == 1;
}

bool PollNamedEvent(std::string_view name) {
    // Tests without joining the holders: a description that holds no lock sees
    // every handle's locks, and an event nobody holds reads as not set. The
    // descriptor and the mapping are kept for the next poll (object files are
    // never removed while their directory is in use), so while no cancel is
    // asked for a poll reads one byte of memory; only a set byte costs the lock
    // test that tells a live cancel from one its holders left behind.
    const PollHandle h = PollDescriptor(name);
    if (h.fd < 0) return false;
    const char state = h.state != nullptr ? *h.state : ReadState(h.fd);
    return state == 1 && ((h.held != nullptr && h.held->load(std::memory_order_relaxed)) ||
                          LockedElsewhere(h.fd, kHolderByte));
}

}  // namespace tx::os
