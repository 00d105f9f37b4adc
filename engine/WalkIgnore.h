#pragma once
// What the walk keeps with one directory's slots for the filters of its
// entries: its ignore rules (chained to those of the directories above it,
// so they go wherever the slots go), its path below the searched directory,
// and what its listing left out, for the order to report when it comes there.
//
// Read by the worker that lists the directory, from the entries it listed;
// read-only after that.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/SearchSink.h"
#include "ignore/IgnoreRules.h"
#include "platform/FileSystem.h"

struct DirFilterState {
    // Null while ignore files are not read.
    std::shared_ptr<const tx::ignore::DirRules> rules;
    // With a '/' after each name; kept only when a glob needs it.
    std::string below;
    uint64_t ignored = 0;
    std::vector<ReportData::LeftOut> why;
    // Ignore files that could not be read: `name` in this directory (path
    // empty), or one outside the tree, by its `path`.
    struct Unreadable {
        std::string name;
        std::string path;
        int32_t error = 0;
    };
    std::vector<Unreadable> unreadable;
};

// The user's global excludes file (core.excludesFile of git's configuration
// in $XDG_CONFIG_HOME/git/config or ~/.gitconfig, else
// $XDG_CONFIG_HOME/git/ignore), null when there is none; one that cannot be
// read is added to `unreadable`.
std::shared_ptr<const tx::ignore::RuleFile> ReadGlobalExcludes(
    std::vector<DirFilterState::Unreadable>& unreadable);

// The rules of a directory just listed (`entries`, in byte order of their
// names) and entered as `dir`: `parent` is its parent's (null for the
// searched directory, whose rules above it are read from the directories
// above, up to the top of its work tree for .gitignore files and up to '/'
// for .ignore files); `name` its name in its parent.
std::shared_ptr<const tx::ignore::DirRules> ReadDirRules(
    tx::os::FileSystem& fs, const tx::os::DirCursor& dir,
    const std::vector<tx::os::FindData>& entries,
    const std::shared_ptr<const tx::ignore::DirRules>& parent, const std::string& name,
    const std::shared_ptr<const tx::ignore::RuleFile>& global, DirFilterState& state);
