#pragma once
// The directory spec and the name filter of the walk, and what else the walk
// leaves out.
#include <string>
#include <vector>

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

// What a walk leaves out beyond its pattern, as a front end asks (the command
// line's --hidden, --exclude, --exclude-dir, --one-file-system). Made before a
// search starts and only read while it runs, on any worker.
struct WalkFilter {
    // Directories whose names begin with '.' are entered too.
    bool hidden = false;
    // A directory on another file system than the one it lies in is not entered.
    bool oneFileSystem = false;
    // Basename globs (shell patterns: '*', '?', '[...]'), matched exactly: a
    // file or a directory whose name matches one is left out.
    std::vector<std::string> excludeFiles;
    std::vector<std::string> excludeDirs;
    // Links to directories are entered too, as directories (SUBDIR); one that
    // leads back to a directory the walk is inside of is not.
    bool followLinks = false;
    // Levels of entries searched below the spec's directory, its own being
    // level 1 (SUBDIR); -1 for any.
    int64_t maxDepth = -1;
};

// Whether the walk descends into the subdirectory `name` that a listing gave
// (`filter` null: the walk's own rule, no dot directory).
bool EntersDirectory(const std::string& name, const WalkFilter* filter);
// Whether a file that passed the pattern is left out by an --exclude glob.
bool ExcludesFile(const std::string& name, const WalkFilter* filter);
// Whether the subdirectory just entered (`entered`, listed in `parent`) is
// left out after all: the mount of a pseudo file system (proc, sysfs, cgroup,
// devpts, debugfs, tracefs, securityfs, pstore, bpf, configfs), unless its
// parent lies in such a file system too (the walk began there), as updatedb
// prunes them; and with oneFileSystem any mount.
bool LeavesOutEntered(const tx::os::DirCursor& parent, const tx::os::DirCursor& entered,
                      const WalkFilter* filter);
