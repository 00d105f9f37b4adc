// The walk's part of the pipeline: the root directory from the spec, and one
// directory's listing turned into its slots in byte order of their names.
#include <algorithm>
#include <string>
#include <utility>

#include "engine/NameFilter.h"
#include "engine/Pipeline.h"
#include "platform/FileFacts.h"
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
    m_patterns = SplitSpecPattern(m_pattern);
    m_namedFile = m_patterns.size() == 1 && m_patterns[0].find_first_of("*?") == std::string::npos;
    m_filter = m_sink.Walking();
    m_entryFilter = EntryFilter(m_filter);
    m_ignoreFiles = m_filter != nullptr && m_filter->ignoreFiles;
    if (m_ignoreFiles) m_globalExcludes = ReadGlobalExcludes(m_globalUnreadable);
    auto* top = new DirSlots;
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
    for (const std::string& part : m_patterns) {
        if (MatchFileName(entry.cFileName, part)) return true;
    }
    return false;
}

bool Pipeline::Keep(const Node& dir, const tx::os::DirCursor& entered,
                    std::vector<tx::os::FindData>& entries, std::vector<uint8_t>& keep,
                    uint32_t& kept, DirFilterState* state) {
    constexpr size_t kPollEvery = 4096;
    const WalkFilter* filter = m_filter;
    const bool root = dir.in == m_top.kids;
    const bool followLinks = filter != nullptr && filter->followLinks;
    // How deep the entries listed here lie: the root's own are level 1.
    const int64_t maxDepth = filter != nullptr ? filter->maxDepth : -1;
    int64_t depth = 1;
    if (maxDepth >= 0) {
        for (const Slots* s = dir.in; s != m_top.kids; s = s->owner->in) ++depth;
    }
    const bool filesHere = maxDepth < 0 || depth <= maxDepth;
    const bool dirsHere = maxDepth < 0 || depth < maxDepth;
    const DirFilterState* parent = root ? nullptr : dir.Listing().filter.get();
    if (state != nullptr) {
        if (!root && parent != nullptr && m_entryFilter.NeedsPath()) {
            state->below = parent->below + dir.entry.cFileName + "/";
        }
        if (m_ignoreFiles) {
            state->rules = ReadDirRules(m_fs, entered, entries, parent ? parent->rules : nullptr,
                                        dir.entry.cFileName, m_globalExcludes, *state);
            if (root) {
                state->unreadable.insert(state->unreadable.begin(), m_globalUnreadable.begin(),
                                         m_globalUnreadable.end());
            }
        }
    }
    const tx::ignore::DirRules* rules = state != nullptr ? state->rules.get() : nullptr;
    const std::string_view below = state != nullptr ? std::string_view(state->below) : "";
    std::string path;
    std::string scratch;
    // What is kept: files that pass the filter, and subdirectories while
    // SUBDIR holds (read afresh at each one met).
    kept = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        if ((i + 1) % kPollEvery == 0 && Cancelled()) return false;
        tx::os::FindData& e = entries[i];
        const std::string& name = e.cFileName;
        if (m_entryFilter.NeedsPath()) path.assign(below).append(name);
        bool isDir = (e.dwFileAttributes & tx::os::FILE_ATTRIBUTE_DIRECTORY) != 0;
        if (!isDir && followLinks && e.type == tx::os::EntryType::Link &&
            m_sink.Option(SearchOption::SubDirs)) {
            // -R: a link to a directory is walked as one.
            isDir = tx::os::KindAt(entered.Fd(), name, tx::os::Follow::Yes) ==
                    tx::os::NameKind::Directory;
            if (isDir) e.dwFileAttributes |= tx::os::FILE_ATTRIBUTE_DIRECTORY;
        }
        uint8_t k = 0;
        if (isDir && EntersDirectory(name, filter)) {
            if (m_sink.Option(SearchOption::SubDirs) && dirsHere &&
                !m_entryFilter.LeavesOutDir(path, name)) {
                k = 2;
            }
        } else if (filesHere && Passes(e) && !m_entryFilter.LeavesOutFile(path, name) &&
                   !(m_ignoreFiles && name == ".git")) {
            k = 1;
        }
        // A file the spec names outright is searched whatever a rule says.
        if (k != 0 && rules != nullptr && !(k == 1 && m_namedFile)) {
            const tx::ignore::Verdict v = tx::ignore::Decide(*rules, name, isDir, scratch);
            if (v.Ignored()) {
                k = 0;
                ++state->ignored;
                if (filter->explainIgnored) {
                    std::string rule = v.rule->pattern.Text();
                    if (v.rule->pattern.DirOnly()) rule += '/';
                    state->why.push_back({name, v.file->Source(), v.rule->line, std::move(rule)});
                }
            }
        }
        keep[i] = k;
        if (k != 0) ++kept;
    }
    // A rule file that is searched too is refused by its scan, once.
    if (state != nullptr && !state->unreadable.empty()) {
        std::erase_if(state->unreadable, [&](const DirFilterState::Unreadable& u) {
            if (!u.path.empty()) return false;
            const auto it = std::lower_bound(
                entries.begin(), entries.end(), u.name,
                [](const tx::os::FindData& e, const std::string& n) { return e.cFileName < n; });
            return it != entries.end() && it->cFileName == u.name &&
                   keep[static_cast<size_t>(it - entries.begin())] == 1;
        });
    }
    return true;
}

void Pipeline::ListDir(Worker& self, Node& dir) {
    auto* kids = new DirSlots;
    kids->owner = &dir;
    DirSlots& in = dir.Listing();
    const bool root = dir.in == m_top.kids;
    const bool followLinks = m_filter != nullptr && m_filter->followLinks;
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
    bool leftOut = ok && !root && LeavesOutEntered(*parent, entered, m_filter);
    // How deep the entries listed here lie: the root's own are level 1.
    if (ok && followLinks) {
        kids->identity = tx::os::IdentityOf(entered.Fd());
        if (kids->identity.known) {
            // A link that leads back to a directory above: entered once
            // already, it would be walked without end.
            for (const DirSlots* s = &in; s != m_top.kids && !leftOut; s = &s->owner->Listing()) {
                leftOut = s->identity == kids->identity;
            }
        }
    }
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
            std::vector<uint8_t> keep(entries.size());
            uint32_t n = 0;
            if (m_ignoreFiles || m_entryFilter.NeedsPath()) {
                kids->filter = std::make_unique<DirFilterState>();
            }
            if (!Keep(dir, entered, entries, keep, n, kids->filter.get())) {
                // Nothing of it is handed over: the order ends here.
                n = 0;
                std::fill(keep.begin(), keep.end(), 0);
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
                auto cursor = std::make_unique<tx::os::DirCursor>(std::move(entered));
                // No room for one more handle in this table: its entries
                // open it again by path, as the same directory.
                if (DirsFull(self) && cursor->Identify()) {
                    cursor->CloseHandle();
                    kids->byPath = std::move(cursor);
                } else {
                    kids->ownCursor = std::move(cursor);
                }
                OpenerOf(*kids, self);
                kids->cursor = kids->ownCursor.get();
                kids->cursorUsers.store(n);
            }
        }
    }
    dir.kids = kids;
    m_sched.Push(self, kids);
    dir.state.store(State::Done);
    m_order.Published(dir);
    m_sched.EndTask();
}
