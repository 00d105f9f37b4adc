// The walk's part of the pipeline: the root directory from the spec, and one
// directory's listing turned into its slots in byte order of their names.
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <utility>

#include "engine/NameFilter.h"
#include "engine/Pipeline.h"
#include "platform/LastError.h"

void Pipeline::MakeRoot() {
    std::string dirPart;
    std::string pattern;
    SplitDirSpec(m_params.dirSpec, *m_params.cwd, dirPart, pattern);
    const bool hasSlash = m_params.dirSpec.find('/') != std::string::npos;
    // Without a '/', the spec is a pattern in the search's current directory,
    // entered through its handle, not its path, which keeps working when that
    // path is too long to resolve or has moved.
    m_rootEnter = hasSlash ? dirPart : std::string();
    m_rootPath = m_rootEnter;
    m_pattern = pattern;
    if (!pattern.empty()) {
        // A spec that names a directory searches every file in it: the pattern
        // reading would look for a file of that name in its parent.
        tx::os::DirCursor probe;
        int32_t error = 0;
        if (m_fs.Enter(*m_params.cwd, m_params.dirSpec, tx::os::FollowLinks::Yes, probe, error)) {
            m_rootEnter = m_params.dirSpec + "/";
            m_rootPath = m_rootEnter;
            m_pattern.clear();
        }
    }
    auto* top = new Slots;
    top->owner = &m_top;
    top->size = 1;
    top->nodes = std::make_unique<Node[]>(1);
    top->cursor = m_params.cwd;
    top->cursorUsers.store(1);
    top->Span(0, Slots::kNoKey);
    Node& root = top->nodes[0];
    root.type = NodeType::Dir;
    root.entry.cFileName = m_params.dirSpec;
    root.in = top;
    m_top.type = NodeType::Dir;
    m_top.kids = top;
}

bool Pipeline::Passes(const tx::os::FindData& entry) const {
    // An empty pattern (a spec that names a directory) passes every file.
    if (m_pattern.empty()) return (entry.dwFileAttributes & tx::os::FILE_ATTRIBUTE_DIRECTORY) == 0;
    return MatchFileName(entry.cFileName, m_pattern);
}

void Pipeline::ListDir(Worker& self, Node& dir) {
    auto* kids = new Slots;
    kids->owner = &dir;
    Slots& in = *dir.in;
    const bool root = dir.in == m_top.kids;
    const WalkFilter* filter = m_sink.Walking();
    const bool followLinks = filter != nullptr && filter->followLinks;
    tx::os::DirCursor entered;
    // The outermost level enters the directory part as typed, links included;
    // deeper levels enter entries the listing reported as real directories and
    // refuse a link put in their place (unless links are followed).
    const auto follow = root || followLinks ? tx::os::FollowLinks::Yes : tx::os::FollowLinks::No;
    const tx::os::DirCursor* parent = CursorFor(self, in);
    bool ok = false;
    if (parent == nullptr) {
        kids->enterError = tx::os::GetLastError();
    } else {
        ok = m_fs.Enter(*parent, root ? m_rootEnter : dir.entry.cFileName, follow, entered,
                        kids->enterError);
    }
    // A directory the walk's filter leaves out (a pseudo file system, say) is
    // entered and shown, and lists nothing.
    bool leftOut = ok && !root && LeavesOutEntered(*parent, entered, filter);
    // How deep the entries listed here lie: the root's own are level 1.
    const int64_t maxDepth = filter != nullptr ? filter->maxDepth : -1;
    int64_t depth = 1;
    if (maxDepth >= 0) {
        for (const Slots* s = &in; s != m_top.kids; s = s->owner->in) ++depth;
    }
    if (ok && followLinks) {
        struct stat st;
        if (::fstat(entered.Fd(), &st) == 0) {
            kids->dev = st.st_dev;
            kids->ino = st.st_ino;
            // A link that leads back to a directory above: entered once
            // already, it would be walked without end.
            for (const Slots* s = &in; s != m_top.kids && !leftOut; s = s->owner->in) {
                leftOut = s->dev == kids->dev && s->ino == kids->ino;
            }
        }
    }
    const bool filesHere = maxDepth < 0 || depth <= maxDepth;
    const bool dirsHere = maxDepth < 0 || depth < maxDepth;
    in.CursorUsed();
    if (ok) {
        if (root) kids->status = entered.Path();
    }
    if (ok && !leftOut) {
        // A huge directory takes a while to list, sort and turn into slots: a
        // cancel is looked for in each step, every few thousand entries (what
        // is listed then is never handed over).
        tx::os::Listing listing = m_fs.ListUntil(entered, [this] { return Cancelled(); });
        constexpr size_t kPollEvery = 4096;
        kids->startError = listing.startError;
        kids->nextError = listing.nextError;
        std::vector<tx::os::FindData>& entries = listing.entries;
        const bool big = listing.entries.size() >= kPollEvery;
        if (listing.startError == 0 && !(big && Cancelled())) {
            std::sort(entries.begin(), entries.end(),
                      [](const tx::os::FindData& a, const tx::os::FindData& b) {
                          return a.cFileName < b.cFileName;  // bytes, as unsigned
                      });
            // What is kept: files that pass the filter, and subdirectories
            // while SUBDIR holds (read afresh at each one met).
            std::vector<uint8_t> keep(entries.size());
            uint32_t n = 0;
            for (size_t i = 0; i < entries.size(); ++i) {
                if ((i + 1) % kPollEvery == 0 && Cancelled()) {
                    // Nothing of it is handed over: the order ends here.
                    n = 0;
                    std::fill(keep.begin(), keep.end(), 0);
                    break;
                }
                tx::os::FindData& e = entries[i];
                bool isDir = (e.dwFileAttributes & tx::os::FILE_ATTRIBUTE_DIRECTORY) != 0;
                if (!isDir && followLinks && e.type == tx::os::EntryType::Link &&
                    m_sink.Option(SearchOption::SubDirs)) {
                    struct stat st;
                    isDir = ::fstatat(entered.Fd(), e.cFileName.c_str(), &st, 0) == 0 &&
                            S_ISDIR(st.st_mode);
                    if (isDir) e.dwFileAttributes |= tx::os::FILE_ATTRIBUTE_DIRECTORY;
                }
                if (isDir && EntersDirectory(e.cFileName, filter)) {
                    keep[i] = m_sink.Option(SearchOption::SubDirs) && dirsHere ? 2 : 0;
                } else {
                    keep[i] = filesHere && Passes(e) && !ExcludesFile(e.cFileName, filter) ? 1 : 0;
                }
                if (keep[i] != 0) ++n;
            }
            kids->size = n;
            kids->Span(in.SpanStart(dir), in.width);
            kids->nodes = std::make_unique<Node[]>(n);
            uint32_t k = 0;
            for (size_t i = 0; i < entries.size(); ++i) {
                if (keep[i] == 0) continue;
                Node& child = kids->nodes[k++];
                child.type = keep[i] == 2 ? NodeType::Dir : NodeType::File;
                child.entry = std::move(entries[i]);
                child.in = kids;
            }
            if (n > 0) {
                kids->ownCursor = std::make_unique<tx::os::DirCursor>(std::move(entered));
                OpenerOf(*kids, self);
                kids->cursor = kids->ownCursor.get();
                kids->cursorUsers.store(n);
            }
        }
    }
    dir.kids = kids;
    Push(self, kids);
    dir.state.store(State::Done);
    Published(dir);
    EndTask();
}
