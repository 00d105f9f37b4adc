#pragma once
// The directory spec and the name filter of the walk, and what else the walk
// leaves out.
#include <string>
#include <string_view>
#include <vector>

#include "ignore/Glob.h"

namespace tx::os {
class DirCursor;
}

// Splits `spec` at its last '/': the directory part up to and including it, and
// the pattern after it. Without a '/', the directory part is the path of `cwd`
// (the search's current directory) and the pattern is the whole spec.
void SplitDirSpec(std::string spec, const tx::os::DirCursor& cwd, std::string& dirPart,
                  std::string& pattern);

// The name filter: '*' takes bytes up to the next '.', '?' takes one byte,
// letters match without regard to ASCII case; no backtracking.
bool MatchFileName(const std::string& name, const std::string& pattern);

// The spec's pattern may list several, separated by ';' (a name that holds a
// ';' is found with a '?' for it): each part as it stands, empty ones left out.
std::vector<std::string> SplitSpecPattern(const std::string& pattern);

// What a walk leaves out beyond its pattern, as a front end asks (the command
// line's --hidden, --exclude, --exclude-dir, --include, --type,
// --one-file-system, --ignore-files; the window's Exclude field and its "Use
// ignore files"). Made before a search starts and only read while it runs, on
// any worker.
struct WalkFilter {
    // Directories whose names begin with '.' are entered too.
    bool hidden = false;
    // A directory on another file system than the one it lies in is not entered.
    bool oneFileSystem = false;
    // Globs of one dialect (ignore/Glob.h): without a '/' matched against the
    // bare name at every level, with one against the path below the searched
    // directory, ending in '/' against directories only. `excludes` leaves out
    // files and directories (the window's Exclude field), `excludeFiles`
    // files (and directories, for a glob ending in '/'), `excludeDirs`
    // directories; with any `includes`, a file is searched only when it
    // matches one of them.
    std::vector<std::string> excludes;
    std::vector<std::string> excludeFiles;
    std::vector<std::string> excludeDirs;
    // Links to directories are entered too, as directories (SUBDIR); one that
    // leads back to a directory the walk is inside of is not.
    bool followLinks = false;
    // Levels of entries searched below the spec's directory, its own being
    // level 1 (SUBDIR); -1 for any.
    int64_t maxDepth = -1;
    std::vector<std::string> includes;
    // What git leaves out: .gitignore files in a work tree, its info/exclude
    // and the user's global excludes file, and .ignore files anywhere; the
    // .git directory itself is never entered.
    bool ignoreFiles = false;
    // ReportData::Ignored is told each entry's rule too.
    bool explainIgnored = false;
};

// The glob lists of a WalkFilter, parsed once for a search.
class EntryFilter {
  public:
    EntryFilter() = default;
    explicit EntryFilter(const WalkFilter* filter);
    // Some glob is matched against a path below the searched directory.
    bool NeedsPath() const { return m_needsPath; }
    // `path`: the entry's path below the searched directory (only when
    // NeedsPath); `name`: its last part.
    bool LeavesOutDir(std::string_view path, std::string_view name) const {
        return !m_none && DirMatched(path, name);
    }
    bool LeavesOutFile(std::string_view path, std::string_view name) const {
        return !m_none && FileMatched(path, name);
    }

  private:
    bool DirMatched(std::string_view path, std::string_view name) const;
    bool FileMatched(std::string_view path, std::string_view name) const;
    std::vector<tx::glob::Pattern> m_excludes, m_excludeFiles, m_excludeDirs, m_includes;
    bool m_needsPath = false;
    // No glob at all: the walk asks for every entry, so the answer is inline.
    bool m_none = true;
};

// Whether the walk descends into the subdirectory `name` that a listing gave
// (`filter` null: the walk's own rule, no dot directory).
bool EntersDirectory(const std::string& name, const WalkFilter* filter);
// Whether the subdirectory just entered (`entered`, listed in `parent`) is
// left out after all: the mount of a pseudo file system (proc, sysfs, cgroup,
// devpts, debugfs, tracefs, securityfs, pstore, bpf, configfs), unless its
// parent lies in such a file system too (the walk began there), as updatedb
// prunes them; and with oneFileSystem any mount.
bool LeavesOutEntered(const tx::os::DirCursor& parent, const tx::os::DirCursor& entered,
                      const WalkFilter* filter);
