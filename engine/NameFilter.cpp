#include "engine/NameFilter.h"

#include <fnmatch.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>

#include <cstddef>

#include "platform/DirCursor.h"

namespace {

// Only A-Z fold: names and patterns are bytes, and a byte outside ASCII equals
// only itself.
char FoldAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

void SplitDirSpec(std::string spec, const tx::os::DirCursor& cwd, std::string& dirPart,
                  std::string& pattern) {
    const size_t slash = spec.rfind('/');
    if (slash == std::string::npos) {
        dirPart = cwd.Path();
        pattern = std::move(spec);
        return;
    }
    pattern = spec.substr(slash + 1);
    spec.resize(slash + 1);
    dirPart = std::move(spec);
}

bool MatchFileName(const std::string& name, const std::string& pattern) {
    const size_t nameLen = name.size();
    const size_t patLen = pattern.size();
    if (patLen == 0) return false;

    if (nameLen == patLen) {
        size_t i = 0;
        while (i < nameLen && FoldAscii(name[i]) == FoldAscii(pattern[i])) ++i;
        if (i == nameLen) return true;
    }

    // One pass, no backtracking: a star takes bytes up to the next dot and no
    // further, so "*B.C" never passes "ABC.C".
    size_t p = 0;
    size_t n = 0;
    while (p < patLen && n < nameLen) {
        const char pc = pattern[p];
        if (pc == '*') {
            ++p;
            while (n < nameLen && name[n] != '.') ++n;
        } else if (pc == '?') {
            ++p;
            ++n;
        } else if (FoldAscii(pc) == FoldAscii(name[n])) {
            ++p;
            ++n;
        } else {
            return false;
        }
    }
    return p == patLen && n == nameLen;
}

namespace {

// A leading '.' is a byte like any other: '*.env' leaves '.env' out, as
// '*.js' does '.eslintrc.js'. A glob that ends in '/' (as a shell completes a
// directory) means the directory of that name.
bool MatchesAny(const std::string& name, const std::vector<std::string>& globs, bool dirs) {
    for (const std::string& glob : globs) {
        if (dirs && glob.size() > 1 && glob.back() == '/') {
            std::string dir = glob;
            while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
            if (::fnmatch(dir.c_str(), name.c_str(), 0) == 0) return true;
            continue;
        }
        if (::fnmatch(glob.c_str(), name.c_str(), 0) == 0) return true;
    }
    return false;
}

// Kernel file systems with no files to search, some of which read on without
// end or fail every read.
bool IsPseudoFileSystem(int fd) {
    struct statfs fs;
    if (::fstatfs(fd, &fs) != 0) return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
        case PROC_SUPER_MAGIC:
        case SYSFS_MAGIC:
        case CGROUP_SUPER_MAGIC:
        case CGROUP2_SUPER_MAGIC:
        case DEVPTS_SUPER_MAGIC:
        case DEBUGFS_MAGIC:
        case TRACEFS_MAGIC:
        case SECURITYFS_MAGIC:
        case PSTOREFS_MAGIC:
        case BPF_FS_MAGIC:
        case 0x62656570:  // configfs
            return true;
        default:
            return false;
    }
}

}  // namespace

bool EntersDirectory(const std::string& name, const WalkFilter* filter) {
    if (name == "." || name == "..") return false;
    if (name[0] == '.' && (filter == nullptr || !filter->hidden)) return false;
    return filter == nullptr || !MatchesAny(name, filter->excludeDirs, true);
}

bool ExcludesFile(const std::string& name, const WalkFilter* filter) {
    return filter != nullptr && MatchesAny(name, filter->excludeFiles, false);
}

bool LeavesOutEntered(const tx::os::DirCursor& parent, const tx::os::DirCursor& entered,
                      const WalkFilter* filter) {
    if (!parent.IsValid() || !entered.IsValid()) return false;
    if (filter != nullptr && filter->oneFileSystem) {
        struct stat a, b;
        if (::fstat(parent.Fd(), &a) == 0 && ::fstat(entered.Fd(), &b) == 0 &&
            a.st_dev != b.st_dev) {
            return true;
        }
    }
    // A file system of another kind begins only where a mount does.
    if (entered.OnParentsMount()) return false;
    return IsPseudoFileSystem(entered.Fd()) && !IsPseudoFileSystem(parent.Fd());
}
