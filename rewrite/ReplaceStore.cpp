/*
 * Keeps the originals of files that a replace changes, so that it can be undone, and a journal
 * from which the next start cleans up after a kill. Open comes first: it takes the lock, then has
 * Recover work through leftover journal records. Begin drops the previous undo set and starts a
 * manifest; Keep stores an original, Record names it in the manifest, and LoadUndo reads the
 * entries back. A journal record is written before the change it covers and removed with Clear.
 * m_manifestMutex guards the manifest's descriptor, and m_seq numbers kept files and journal
 * records alike.
 */
#include "rewrite/ReplaceStore.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <xxhash.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace tx::rewrite {

// The hash has no seed, so the same bytes give the same value in a later run and can be compared
// with what the manifest stored.
uint64_t ContentHash(std::string_view bytes) {
    return XXH3_64bits(bytes.data(), bytes.size());
}

// The length in front lets a path contain line feeds itself: "abc" is stored as "3\nabc\n".
void PutField(std::string& out, std::string_view s) {
    out += std::to_string(s.size());
    out += '\n';
    out.append(s);
    out += '\n';
}

// Reading "3\nabc\n" from 0 finds the line feed at 1, the length 3 and the closing line feed at 5,
// and moves `at` to 6. On failure `at` and `out` keep their values.
bool GetField(std::string_view text, size_t& at, std::string& out) {
    const size_t nl = text.find('\n', at);
    if (nl == std::string_view::npos) return false;
    size_t len = 0;
    const auto [p, ec] = std::from_chars(text.data() + at, text.data() + nl, len);
    // The digits must run right up to the line feed, so an empty length or "3x" is refused.
    if (ec != std::errc() || p != text.data() + nl) return false;
    if (nl + 1 + len + 1 > text.size() || text[nl + 1 + len] != '\n') return false;
    out.assign(text.substr(nl + 1, len));
    at = nl + 1 + len + 1;
    return true;
}

namespace {

// Gives 16 digits with leading zeros, because LoadUndo finds the two hashes by position; the 17th
// byte of the buffer is the NUL.
std::string Hex(uint64_t v) {
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
    return buf;
}

bool ParseHex(const std::string& s, uint64_t& v) {
    const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 16);
    return ec == std::errc() && p == s.data() + s.size();
}

// A directory of ours: made 0700 if missing, refused if it is a link, someone
// else's, or (with `closed`) open to others.
int PrivateDir(const std::string& path, bool closed = true) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return -errno;
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -errno;
    struct stat st {};
    const int r = ::fstat(fd, &st);
    ::close(fd);
    if (r != 0) return -errno;
    // With `closed`, a mode of 0750 leaves 050 under the mask and is refused.
    if (st.st_uid != ::geteuid() || (closed && (st.st_mode & 077) != 0)) return -EPERM;
    return 0;
}

// The names are gathered first, so callers delete files only after the directory stream is closed.
// A directory that cannot be opened gives an empty list.
std::vector<std::string> Names(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return names;
    while (const dirent* e = ::readdir(d)) {
        if (e->d_name[0] != '.') names.emplace_back(e->d_name);
    }
    ::closedir(d);
    return names;
}

bool ReadFile(const std::string& path, std::string& out) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    int error = 0;
    const bool ok = ReadAll(FileSystem::Real(), fd, out, error);
    ::close(fd);
    return ok;
}

// Syncing a directory puts the names in it on disk, which syncing a file does not promise for its
// own name. Best effort: a failure is not reported.
void FsyncPath(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

ReplaceStore::ReplaceStore(std::string dir, FileSystem& fs) : m_dir(std::move(dir)), m_fs(fs) {}

ReplaceStore::~ReplaceStore() {
    if (m_manifest >= 0) ::close(m_manifest);
    // Closing this descriptor gives up the lock taken in Open.
    if (m_lock >= 0) ::close(m_lock);
}

std::string ReplaceStore::DefaultDir() {
    std::string base;
    // A relative XDG_CACHE_HOME is ignored, so the store's place does not depend on the working
    // directory.
    if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache != nullptr && cache[0] == '/') {
        base = cache;
    } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
        base = std::string(home) + "/.cache";
    } else {
        base = "/tmp";
    }
    return base + "/trawlex/replace";
}

bool ReplaceStore::Open(int& error) {
    // The parents are the user's cache directory and ours within it: made if
    // missing, and ours; the store itself is what is closed to others.
    const size_t slash = m_dir.rfind('/');
    // For "/home/u/.cache/trawlex/replace" this makes "/home/u/.cache", then
    // "/home/u/.cache/trawlex". The first mkdir's result is not looked at: if that directory is
    // really missing, PrivateDir fails on the one below it.
    if (slash != std::string::npos && slash > 0) {
        const std::string parent = m_dir.substr(0, slash);
        const size_t up = parent.rfind('/');
        if (up != std::string::npos && up > 0) ::mkdir(parent.substr(0, up).c_str(), 0700);
        if (const int r = PrivateDir(parent, false); r < 0) {
            error = -r;
            return false;
        }
    }
    for (const std::string& d : {m_dir, UndoDir(), JournalDir()}) {
        if (const int r = PrivateDir(d); r < 0) {
            error = -r;
            return false;
        }
    }
    m_lock = ::open((m_dir + "/lock").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (m_lock < 0) {
        error = errno;
        return false;
    }
    // A zero l_len locks the whole file, and open file description locks need l_pid to be 0, so
    // the zeroed struct matters. F_OFD_SETLK does not wait: if another holder has the lock, Open
    // fails with EWOULDBLOCK.
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    if (::fcntl(m_lock, F_OFD_SETLK, &fl) != 0) {
        error = errno == EACCES ? EWOULDBLOCK : errno;
        ::close(m_lock);
        m_lock = -1;
        return false;
    }
    // Only with the lock held, or the records of a replace still running elsewhere would be
    // undone. It also has to precede the age check below, since DropUndo deletes the kept
    // originals that Recover may need to put back.
    Recover();
    struct stat st {};
    if (::stat((UndoDir() + "/manifest").c_str(), &st) == 0 &&
        std::time(nullptr) - st.st_mtim.tv_sec > kKeepSeconds) {
        DropUndo();
    }
    return true;
}

uint64_t ReplaceStore::Room() const {
    constexpr uint64_t kGiB = uint64_t{1} << 30;
    struct statvfs vfs {};
    if (::statvfs(m_dir.c_str(), &vfs) != 0) return kGiB;
    const uint64_t free = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
    // A tenth of the free space, at most 1 GiB: 5 GiB free gives 512 MiB, and from 10 GiB up the
    // cap applies.
    return std::min(kGiB, free / 10);
}

bool ReplaceStore::Begin(int& error) {
    // DropUndo locks m_manifestMutex itself, so it has to run before the lock is taken here.
    DropUndo();
    std::lock_guard lock(m_manifestMutex);
    m_manifest = ::open((UndoDir() + "/manifest").c_str(),
                        O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (m_manifest < 0) {
        error = errno;
        return false;
    }
    return true;
}

int ReplaceStore::Keep(std::string_view original, std::string& kept, bool flush) {
    kept = UndoDir() + "/" + std::to_string(::getpid()) + "-" + std::to_string(m_seq++);
    return WriteNewFile(m_fs, kept, original, flush);
}

int ReplaceStore::Flush(const std::string& kept) {
    const int fd = m_fs.Open(kept, O_RDONLY | O_NOFOLLOW);
    if (fd < 0) return fd;
    const int r = m_fs.Fsync(fd);
    m_fs.Close(fd);
    // Its name too, and the manifest that names it.
    FsyncPath(UndoDir());
    Commit();
    return r;
}

// One call covers the copies made by Keep with `flush` false, as they lie on the file system of
// the undo directory.
int ReplaceStore::SyncFs() {
    const int fd = m_fs.Open(UndoDir(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return fd;
    const int r = m_fs.SyncFs(fd);
    m_fs.Close(fd);
    return r;
}

void ReplaceStore::Record(const UndoEntry& entry) {
    std::string text = Hex(entry.hashBefore) + " " + Hex(entry.hashAfter) + "\n";
    PutField(text, entry.path);
    PutField(text, entry.kept);
    std::lock_guard lock(m_manifestMutex);
    // The offset 0 does not overwrite earlier entries: the manifest is open with O_APPEND, and
    // Linux then appends on pwrite whatever the offset. The lock keeps entries from different
    // threads from mixing.
    if (m_manifest >= 0) m_fs.WriteAt(m_manifest, text.data(), text.size(), 0);
}

void ReplaceStore::Commit() {
    std::lock_guard lock(m_manifestMutex);
    if (m_manifest >= 0) m_fs.Fsync(m_manifest);
}

bool ReplaceStore::LoadUndo(std::vector<UndoEntry>& out) const {
    std::string text;
    if (!ReadFile(UndoDir() + "/manifest", text)) return false;
    out.clear();
    size_t at = 0;
    while (at < text.size()) {
        const size_t nl = text.find('\n', at);
        // The first line of an entry is 16 digits, a space and 16 digits, 33 characters in all;
        // the second hash therefore starts at 17.
        if (nl == std::string::npos || nl - at != 33) break;
        UndoEntry e;
        if (!ParseHex(text.substr(at, 16), e.hashBefore) ||
            !ParseHex(text.substr(at + 17, 16), e.hashAfter)) {
            break;
        }
        at = nl + 1;
        // A record cut short by a kill is the last one; what came before stands.
        if (!GetField(text, at, e.path) || !GetField(text, at, e.kept)) break;
        out.push_back(std::move(e));
    }
    return !out.empty();
}

// Parses the manifest rather than testing that it exists, so one that is empty or holds only a
// cut-off entry counts as nothing to undo.
bool ReplaceStore::HasUndo() const {
    std::vector<UndoEntry> entries;
    return LoadUndo(entries);
}

void ReplaceStore::DropUndo() {
    std::lock_guard lock(m_manifestMutex);
    if (m_manifest >= 0) {
        ::close(m_manifest);
        m_manifest = -1;
    }
    // The manifest first: a kill half way leaves no manifest naming a file
    // that is gone.
    ::unlink((UndoDir() + "/manifest").c_str());
    for (const std::string& name : Names(UndoDir())) ::unlink((UndoDir() + "/" + name).c_str());
}

int ReplaceStore::WriteRecord(const std::string& text, std::string& record) {
    record = JournalDir() + "/" + std::to_string(::getpid()) + "-" + std::to_string(m_seq++);
    // The default `flush` applies here, so the record's content is on disk before its name is
    // synced.
    if (const int r = WriteNewFile(m_fs, record, text); r < 0) return r;
    // The record's name must be on disk too before the write it covers.
    FsyncPath(JournalDir());
    return 0;
}

// One record can cover many files: each adds a "T" line and a length-prefixed path, which Recover
// reads in a loop.
int ReplaceStore::JournalTemps(const std::vector<std::string>& temps, std::string& record) {
    std::string text;
    for (const std::string& t : temps) {
        text += "T\n";
        PutField(text, t);
    }
    return WriteRecord(text, record);
}

int ReplaceStore::JournalInPlace(const std::string& target, const std::string& kept,
                                 std::string& record) {
    std::string text = "I\n";
    PutField(text, target);
    PutField(text, kept);
    return WriteRecord(text, record);
}

void ReplaceStore::Clear(const std::string& record) {
    ::unlink(record.c_str());
}

void ReplaceStore::Recover() {
    for (const std::string& name : Names(JournalDir())) {
        const std::string record = JournalDir() + "/" + name;
        std::string text;
        if (!ReadFile(record, text)) continue;
        bool done = true;
        size_t at = 0;
        // Each entry starts with a kind letter and a line feed, hence the step of 2.
        // "T\n11\n/data/a.tmp\n" gives kind T and an 11-character path, and leaves `at` at the end
        // of the text.
        while (at + 2 <= text.size()) {
            const char kind = text[at];
            at += 2;
            std::string target;
            if (!GetField(text, at, target)) break;
            if (kind == 'T') {
                // A temporary file that was never renamed: the file it was
                // meant for still holds its old content.
                if (::unlink(target.c_str()) == 0) m_recovered.push_back(target);
                continue;
            }
            std::string kept, original;
            if (kind != 'I' || !GetField(text, at, kept) || !ReadFile(kept, original)) break;
            // An in-place write that may not have finished: the original goes
            // back whole.
            const int fd = ::open(target.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0) {
                done = false;
                continue;
            }
            // Truncate follows the write because the interrupted content may be longer: with a
            // 100-byte original over a 120-byte file, the last 20 bytes must go. The record may be
            // dropped only once the fsync has succeeded too.
            const bool ok = m_fs.WriteAt(fd, original.data(), original.size(), 0) == 0 &&
                            m_fs.Truncate(fd, original.size()) == 0 && m_fs.Fsync(fd) == 0;
            ::close(fd);
            if (ok) {
                m_recovered.push_back(target);
            } else {
                done = false;
            }
        }
        // A record whose file could not be put back stays for the next start.
        if (done) ::unlink(record.c_str());
    }
}

}  // namespace tx::rewrite
