#include "rewrite/Rewriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace tx::rewrite {

namespace {

constexpr const char* kChanged = "changed since the search";

int64_t MtimeNs(const struct stat& st) {
    return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

std::string Reason(int error) {
    return std::strerror(error);
}

std::string DirOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == 0 ? "/" : path.substr(0, slash);
}

void FsyncDir(FileSystem& fs, const std::string& dir) {
    const int fd = fs.Open(dir, O_RDONLY | O_DIRECTORY);
    if (fd < 0) return;
    fs.Fsync(fd);
    fs.Close(fd);
}

// The file's real path: a link's target, so the link itself stays.
std::string Resolve(const std::string& path, int& error) {
    char buf[PATH_MAX];
    if (::realpath(path.c_str(), buf) == nullptr) {
        error = errno;
        return {};
    }
    return buf;
}

// A name of our own beside `resolved`, hidden, that the journal can find.
std::string TempFor(const std::string& resolved, uint64_t seq) {
    const size_t slash = resolved.rfind('/');
    std::string base = resolved.substr(slash + 1);
    if (base.size() > 160) base.resize(160);
    return resolved.substr(0, slash + 1) + "." + base + ".trawlex-" + std::to_string(::getpid()) +
           "-" + std::to_string(seq);
}

std::atomic<uint64_t> g_tempSeq{0};

// The open file still has the size and time it had when it was read: no one
// wrote it in between.
bool Unchanged(FileSystem& fs, int fd, const struct stat& was) {
    struct stat now {};
    return fs.Fstat(fd, now) == 0 && now.st_size == was.st_size && MtimeNs(now) == MtimeNs(was);
}

enum class Install { Done, Changed, Failed, Pending };

// A new content written to its temporary file and waiting for the flush of
// its file system, then for its rename over `resolved` (see RunReplace).
struct Deferred {
    size_t result;
    std::string resolved;
    std::string temp;
    std::string kept;
    int64_t size;
    int64_t mtimeNs;
};

// Puts `content` in place of the open file `fd` (read as `old`, whose
// original is kept at `kept`), by `temp` and a rename, or in place where a
// rename would part it from its other names or its directory is not ours to
// write.
//
// With `later`, the temporary file is neither flushed nor renamed here: it is
// noted in `later` (Install::Pending), and the caller flushes the file system
// once for many files and renames them then. The in-place write flushes the
// kept original first, which the caller may not have flushed yet.
Install InstallContent(FileSystem& fs, ReplaceStore& store, const std::string& resolved, int fd,
                       const struct stat& st, std::string_view old, std::string_view content,
                       const std::string& kept, const std::string& temp, int& error,
                       std::vector<Deferred>* later = nullptr, size_t result = 0) {
    bool inPlace = st.st_nlink > 1;
    int tfd = -1;
    if (!inPlace) {
        tfd = fs.Open(temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
        if (tfd == -EACCES || tfd == -EPERM) {
            inPlace = true;
        } else if (tfd < 0) {
            error = -tfd;
            return Install::Failed;
        }
    }
    if (!inPlace) {
        int r = fs.WriteAt(tfd, content.data(), content.size(), 0);
        if (r == 0) {
            // Another's file keeps its owner only where we may give it.
            const int c = fs.Fchown(tfd, st.st_uid, st.st_gid);
            if (c < 0 && c != -EPERM) r = c;
        }
        if (r == 0) r = fs.Fchmod(tfd, st.st_mode & 07777);
        if (r == 0) r = fs.CopyXattrs(fd, tfd);
        if (r == 0 && later == nullptr) r = fs.Fsync(tfd);
        fs.Close(tfd);
        if (r == 0 && later != nullptr) {
            later->push_back({result, resolved, temp, kept, st.st_size, MtimeNs(st)});
            return Install::Pending;
        }
        if (r == 0 && !Unchanged(fs, fd, st)) {
            fs.Unlink(temp);
            return Install::Changed;
        }
        if (r == 0) r = fs.Rename(temp, resolved);
        if (r < 0) {
            fs.Unlink(temp);
            error = -r;
            return Install::Failed;
        }
        FsyncDir(fs, DirOf(resolved));
        return Install::Done;
    }

    if (later != nullptr) {
        if (const int r = store.Flush(kept); r < 0) {
            error = -r;
            return Install::Failed;
        }
    }
    std::string record;
    if (const int r = store.JournalInPlace(resolved, kept, record); r < 0) {
        error = -r;
        return Install::Failed;
    }
    const int wfd = fs.Open(resolved, O_WRONLY | O_NOFOLLOW);
    if (wfd < 0) {
        store.Clear(record);
        error = -wfd;
        return Install::Failed;
    }
    if (!Unchanged(fs, fd, st)) {
        fs.Close(wfd);
        store.Clear(record);
        return Install::Changed;
    }
    int r = fs.WriteAt(wfd, content.data(), content.size(), 0);
    if (r == 0) r = fs.Truncate(wfd, content.size());
    if (r == 0) r = fs.Fsync(wfd);
    if (r < 0) {
        // The original goes back over what was written; if even that fails,
        // the journal puts it back at the next start.
        const bool back = fs.WriteAt(wfd, old.data(), old.size(), 0) == 0 &&
                          fs.Truncate(wfd, old.size()) == 0 && fs.Fsync(wfd) == 0;
        fs.Close(wfd);
        if (back) store.Clear(record);
        error = -r;
        return Install::Failed;
    }
    fs.Close(wfd);
    store.Clear(record);
    return Install::Done;
}

// The new content of `old` with the plan's lines replaced: false when a line
// is gone, no longer starts with its row's text or holds no occurrence.
bool Replaced(std::string_view old, const FilePlan& plan, const Replacer& replacer,
              std::string& out, int64_t& occurrences, int64_t& badLine) {
    out.clear();
    out.reserve(old.size() + old.size() / 8);
    occurrences = 0;
    size_t pos = 0;
    size_t copied = 0;
    int64_t lineNo = 1;
    for (const PlannedLine& want : plan.lines) {
        badLine = want.line;
        while (lineNo < want.line) {
            const void* nl = std::memchr(old.data() + pos, '\n', old.size() - pos);
            if (nl == nullptr) return false;
            pos = static_cast<size_t>(static_cast<const char*>(nl) - old.data()) + 1;
            ++lineNo;
        }
        if (want.line < 1 || pos >= old.size()) return false;
        const void* nl = std::memchr(old.data() + pos, '\n', old.size() - pos);
        const size_t end = nl == nullptr
                               ? old.size()
                               : static_cast<size_t>(static_cast<const char*>(nl) - old.data());
        const std::string_view line = old.substr(pos, end - pos);
        if (line.substr(0, want.shown.size()) != want.shown) return false;
        out.append(old.substr(copied, pos - copied));
        const size_t n = replacer.Apply(line, out);
        if (n == 0) return false;
        occurrences += static_cast<int64_t>(n);
        copied = end;
    }
    out.append(old.substr(copied));
    return true;
}

FileResult Rewrite(const FilePlan& plan, const std::string& resolved, int resolveError,
                   const std::string& temp, const Replacer& replacer, ReplaceStore& store,
                   FileSystem& fs, std::vector<Deferred>& later, size_t slot) {
    FileResult res;
    res.path = plan.path;
    auto fail = [&](int error, std::string reason) {
        res.outcome = FileOutcome::Failed;
        res.error = error;
        res.reason = std::move(reason);
        return res;
    };
    auto changed = [&](std::string reason) {
        res.outcome = FileOutcome::Changed;
        res.reason = std::move(reason);
        return res;
    };
    if (resolved.empty()) return fail(resolveError, Reason(resolveError));
    const int fd = fs.Open(resolved, O_RDONLY | O_NOFOLLOW);
    if (fd < 0) return fail(-fd, Reason(-fd));
    struct Closer {
        FileSystem& fs;
        int fd;
        ~Closer() { fs.Close(fd); }
    } closer{fs, fd};
    struct stat st {};
    if (const int r = fs.Fstat(fd, st); r < 0) return fail(-r, Reason(-r));
    if (!S_ISREG(st.st_mode)) return fail(EINVAL, "not a regular file");
    if (st.st_size != plan.key.size || MtimeNs(st) != plan.key.mtimeNs) return changed(kChanged);
    // A file the user may not write is left alone, also where its directory
    // would let a rename replace it.
    if (::faccessat(AT_FDCWD, resolved.c_str(), W_OK, AT_EACCESS) != 0) {
        return fail(errno, Reason(errno));
    }
    std::string old;
    int error = 0;
    if (!ReadAll(fs, fd, old, error)) return fail(error, Reason(error));
    if (static_cast<int64_t>(old.size()) != st.st_size || !Unchanged(fs, fd, st)) {
        return changed(kChanged);
    }
    std::string content;
    int64_t badLine = 0;
    if (!Replaced(old, plan, replacer, content, res.occurrences, badLine)) {
        res.occurrences = 0;
        return changed("line " + std::to_string(badLine) + " " + kChanged);
    }
    std::string kept;
    if (const int r = store.Keep(old, kept, false); r < 0) {
        return fail(-r, "its original could not be kept: " + Reason(-r));
    }
    store.Record({resolved, kept, ContentHash(old), ContentHash(content)});
    switch (InstallContent(fs, store, resolved, fd, st, old, content, kept, temp, error, &later,
                           slot)) {
        case Install::Pending:
        case Install::Done:
            res.outcome = FileOutcome::Replaced;
            return res;
        case Install::Changed:
            res.occurrences = 0;
            return changed(kChanged);
        case Install::Failed:
            break;
    }
    res.occurrences = 0;
    return fail(error, Reason(error));
}

// The chunk's new files and kept originals, and the manifest that names them,
// reach the disk with one flush of each file system (where the system cannot,
// each file is flushed alone); only then does each new file replace its old
// one, if that is still as it was read.
void Settle(std::vector<Deferred>& later, std::vector<FileResult>& results, ReplaceStore& store,
            FileSystem& fs, std::vector<std::string>& dirs) {
    const bool storeFlushed = store.SyncFs() == 0;
    int flushed = 0;
    std::vector<dev_t> devices;
    for (const Deferred& d : later) {
        struct stat dir {};
        if (::stat(DirOf(d.resolved).c_str(), &dir) != 0 ||
            std::find(devices.begin(), devices.end(), dir.st_dev) != devices.end()) {
            continue;
        }
        devices.push_back(dir.st_dev);
        const int fd = fs.Open(DirOf(d.resolved), O_RDONLY | O_DIRECTORY);
        const int r = fd < 0 ? fd : fs.SyncFs(fd);
        if (fd >= 0) fs.Close(fd);
        if (r < 0) flushed = r;
    }
    for (const Deferred& d : later) {
        FileResult& res = results[d.result];
        int r = storeFlushed ? 0 : store.Flush(d.kept);
        if (r == 0 && flushed < 0) {
            const int tfd = fs.Open(d.temp, O_RDONLY | O_NOFOLLOW);
            r = tfd < 0 ? tfd : fs.Fsync(tfd);
            if (tfd >= 0) fs.Close(tfd);
        }
        struct stat now {};
        if (r == 0 && (::stat(d.resolved.c_str(), &now) != 0 || now.st_size != d.size ||
                       MtimeNs(now) != d.mtimeNs)) {
            fs.Unlink(d.temp);
            res.outcome = FileOutcome::Changed;
            res.occurrences = 0;
            res.reason = kChanged;
            continue;
        }
        if (r == 0) r = fs.Rename(d.temp, d.resolved);
        if (r < 0) {
            fs.Unlink(d.temp);
            res.outcome = FileOutcome::Failed;
            res.occurrences = 0;
            res.error = -r;
            res.reason = Reason(-r);
            continue;
        }
        dirs.push_back(DirOf(d.resolved));
    }
    later.clear();
}

constexpr size_t kChunk = 16;

}  // namespace

bool StatKey(const std::string& path, FileKey& key) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    key.size = st.st_size;
    key.mtimeNs = MtimeNs(st);
    return true;
}

uint64_t PlannedBytes(const std::vector<FilePlan>& plans) {
    uint64_t sum = 0;
    for (const FilePlan& p : plans) sum += static_cast<uint64_t>(std::max<int64_t>(p.key.size, 0));
    return sum;
}

ReplaceRun RunReplace(const std::vector<FilePlan>& plans, const Replacer& replacer,
                      ReplaceStore& store, FileSystem& fs, int threads,
                      const std::atomic<bool>& cancel, const ProgressFn& progress) {
    std::vector<FileResult> results(plans.size());
    std::vector<char> ran(plans.size(), 0);
    std::atomic<size_t> next{0};
    std::atomic<size_t> done{0};
    auto work = [&] {
        std::vector<std::string> resolved(kChunk), temps, dirs;
        std::vector<Deferred> later;
        std::vector<int> errors(kChunk);
        for (;;) {
            if (cancel.load(std::memory_order_relaxed)) return;
            const size_t first = next.fetch_add(kChunk);
            if (first >= plans.size()) return;
            const size_t last = std::min(plans.size(), first + kChunk);
            temps.clear();
            for (size_t i = first; i < last; ++i) {
                errors[i - first] = 0;
                resolved[i - first] = Resolve(plans[i].path, errors[i - first]);
                temps.push_back(resolved[i - first].empty()
                                    ? std::string()
                                    : TempFor(resolved[i - first], g_tempSeq++));
            }
            // The temporary files are named on disk before any is made, so
            // that a kill leaves none the next start cannot find.
            std::string record;
            const int jr = store.JournalTemps(temps, record);
            for (size_t i = first; i < last; ++i) {
                if (i > first && cancel.load(std::memory_order_relaxed)) {
                    // The rest of the chunk goes back for no one: cancelled.
                    break;
                }
                if (jr < 0) {
                    results[i] = {plans[i].path, FileOutcome::Failed, 0, -jr,
                                  "the journal could not be written: " + Reason(-jr)};
                } else {
                    results[i] = Rewrite(plans[i], resolved[i - first], errors[i - first],
                                         temps[i - first], replacer, store, fs, later, i);
                }
                ran[i] = 1;
                const size_t n = ++done;
                if (progress) progress(n, plans.size());
            }
            if (!later.empty()) Settle(later, results, store, fs, dirs);
            // Files of a chunk mostly share a directory: each is flushed once.
            std::sort(dirs.begin(), dirs.end());
            dirs.erase(std::unique(dirs.begin(), dirs.end()), dirs.end());
            for (const std::string& dir : dirs) FsyncDir(fs, dir);
            dirs.clear();
            store.Commit();
            if (jr == 0) store.Clear(record);
        }
    };
    const int n = std::max(1, std::min<int>(threads, static_cast<int>(plans.size() / kChunk) + 1));
    std::vector<std::thread> pool;
    for (int i = 1; i < n; ++i) pool.emplace_back(work);
    work();
    for (std::thread& t : pool) t.join();

    ReplaceRun run;
    run.totals.cancelled = cancel.load() && done.load() < plans.size();
    for (size_t i = 0; i < plans.size(); ++i) {
        if (!ran[i]) continue;
        FileResult& r = results[i];
        switch (r.outcome) {
            case FileOutcome::Replaced:
                run.totals.occurrences += r.occurrences;
                ++run.totals.files;
                break;
            case FileOutcome::Changed:
                ++run.totals.changed;
                run.skipped.push_back(std::move(r));
                break;
            case FileOutcome::Failed:
                ++run.totals.failed;
                run.skipped.push_back(std::move(r));
                break;
        }
    }
    return run;
}

UndoRun RunUndo(ReplaceStore& store, FileSystem& fs, const OverwriteFn& overwrite,
                const ProgressFn& progress) {
    UndoRun run;
    std::vector<UndoEntry> entries;
    if (!store.LoadUndo(entries)) return run;
    size_t done = 0;
    for (const UndoEntry& e : entries) {
        if (progress) progress(done++, entries.size());
        FileResult res{e.path, FileOutcome::Failed, 0, 0, {}};
        auto skip = [&](FileOutcome outcome, int error, std::string reason) {
            res.outcome = outcome;
            res.error = error;
            res.reason = std::move(reason);
            run.skipped.push_back(res);
        };
        const int fd = fs.Open(e.path, O_RDONLY | O_NOFOLLOW);
        if (fd < 0) {
            skip(FileOutcome::Failed, -fd, Reason(-fd));
            continue;
        }
        struct stat st {};
        std::string now, original;
        int error = 0;
        if (fs.Fstat(fd, st) != 0 || !ReadAll(fs, fd, now, error)) {
            fs.Close(fd);
            skip(FileOutcome::Failed, error, Reason(error));
            continue;
        }
        const uint64_t hashNow = ContentHash(now);
        if (hashNow == e.hashBefore) {
            // Never replaced (it failed, or the replace was killed first), or
            // put back already.
            fs.Close(fd);
            continue;
        }
        const int kfd = fs.Open(e.kept, O_RDONLY | O_NOFOLLOW);
        const bool read = kfd >= 0 && ReadAll(fs, kfd, original, error);
        if (kfd >= 0) fs.Close(kfd);
        if (!read || ContentHash(original) != e.hashBefore) {
            fs.Close(fd);
            skip(FileOutcome::Failed, error, "its original is lost");
            continue;
        }
        if (hashNow != e.hashAfter && !(overwrite && overwrite(e.path))) {
            fs.Close(fd);
            skip(FileOutcome::Changed, 0, "changed since the replace");
            continue;
        }
        const std::string temp = TempFor(e.path, g_tempSeq++);
        std::string record;
        int r = store.JournalTemps({temp}, record);
        Install result = Install::Failed;
        if (r == 0) {
            result = InstallContent(fs, store, e.path, fd, st, now, original, e.kept, temp, error);
            store.Clear(record);
        } else {
            error = -r;
        }
        fs.Close(fd);
        if (result == Install::Changed) {
            skip(FileOutcome::Changed, 0, "changed since the replace");
        } else if (result == Install::Failed) {
            skip(FileOutcome::Failed, error, Reason(error));
        } else {
            ++run.restored;
        }
    }
    if (progress) progress(entries.size(), entries.size());
    if (run.skipped.empty()) store.DropUndo();
    return run;
}

}  // namespace tx::rewrite
