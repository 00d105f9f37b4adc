// The walk's part of the pipeline: the root directory from the spec, and one
// directory's listing turned into its entries in byte order of their names.
#include <algorithm>
#include <string>
#include <utility>

#include "engine/NameFilter.h"
#include "engine/Pipeline.h"

std::unique_ptr<Pipeline::Node> Pipeline::MakeRoot() {
    auto root = std::make_unique<Node>();
    root->isDir = true;
    root->name = m_params.dirSpec;
    std::string dirPart;
    std::string pattern;
    SplitDirSpec(m_params.dirSpec, *m_params.cwd, dirPart, pattern);
    const bool hasSlash = m_params.dirSpec.find('/') != std::string::npos;
    // Without a '/', the spec is a pattern in the search's current directory,
    // entered through its handle, not its path, which keeps working when that
    // path is too long to resolve or has moved.
    root->enter = hasSlash ? dirPart : std::string();
    root->path = hasSlash ? dirPart : std::string();
    root->pattern = pattern;
    if (!pattern.empty()) {
        // A spec that names a directory searches every file in it: the pattern
        // reading would look for a file of that name in its parent.
        tx::os::DirCursor probe;
        int32_t error = 0;
        if (m_fs.Enter(*m_params.cwd, m_params.dirSpec, tx::os::FollowLinks::Yes, probe, error)) {
            root->enter = m_params.dirSpec + "/";
            root->path = root->enter;
            root->pattern.clear();
        }
    }
    return root;
}

bool Pipeline::Passes(const tx::os::FindData& entry, const std::string& pattern) const {
    // An empty pattern (a spec that names a directory) passes every file.
    if (pattern.empty()) return (entry.dwFileAttributes & tx::os::FILE_ATTRIBUTE_DIRECTORY) == 0;
    return MatchFileName(entry.cFileName, pattern);
}

void Pipeline::ListDir(Node& dir) {
    tx::os::DirCursor entered;
    const tx::os::DirCursor& from = dir.dirOf ? *dir.dirOf : *m_params.cwd;
    // The outermost level enters the directory part as typed, links included;
    // deeper levels enter entries the listing reported as real directories and
    // refuse a link put in their place.
    const auto follow = dir.listedEntry ? tx::os::FollowLinks::No : tx::os::FollowLinks::Yes;
    if (!m_fs.Enter(from, dir.enter, follow, entered, dir.enterError)) {
        dir.dirOf.reset();
        return;
    }
    dir.status = entered.Path();
    const WalkFilter* filter = m_sink.Walking();
    const bool leftOut = dir.listedEntry && LeavesOutEntered(from, entered, filter);
    dir.dirOf.reset();
    if (leftOut) return;
    auto cursor = std::make_shared<const tx::os::DirCursor>(std::move(entered));

    // A huge directory takes a while to list, sort and turn into nodes: a
    // cancel is looked for in each step, every few thousand entries (those
    // listed are then never handed over).
    tx::os::Listing listing = m_fs.ListUntil(*cursor, [this] { return Cancelled(); });
    if (listing.startError != 0) {
        dir.startError = listing.startError;
        return;
    }
    constexpr size_t kPollEvery = 4096;
    if (listing.entries.size() >= kPollEvery && Cancelled()) return;
    dir.nextError = listing.nextError;
    std::vector<tx::os::FindData>& entries = listing.entries;
    std::sort(entries.begin(), entries.end(),
              [](const tx::os::FindData& a, const tx::os::FindData& b) {
                  return a.cFileName < b.cFileName;  // bytes, as unsigned
              });
    size_t seen = 0;
    for (tx::os::FindData& e : entries) {
        if (++seen % kPollEvery == 0 && Cancelled()) return;
        const bool isDir = (e.dwFileAttributes & tx::os::FILE_ATTRIBUTE_DIRECTORY) != 0;
        auto child = std::make_unique<Node>();
        if (isDir && EntersDirectory(e.cFileName, filter)) {
            // SUBDIR is read afresh at each subdirectory met.
            if (!m_sink.Option(SearchOption::SubDirs)) continue;
            child->isDir = true;
            child->name = e.cFileName + "/" + dir.pattern;
            child->enter = e.cFileName;
            child->path = dir.path + e.cFileName + "/";
            child->pattern = dir.pattern;
            child->listedEntry = true;
        } else {
            if (!Passes(e, dir.pattern) || ExcludesFile(e.cFileName, filter)) continue;
            child->name = e.cFileName;
            child->path = dir.path + e.cFileName;
            child->entry = std::move(e);
        }
        child->dirOf = cursor;
        child->key.reserve(dir.key.size() + 1);
        child->key = dir.key;
        child->key.push_back(static_cast<uint32_t>(dir.children.size()));
        dir.children.push_back(std::move(child));
    }
}
