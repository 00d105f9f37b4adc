/*
 * Decides which names and directories a walk takes. SplitDirSpec and SplitSpecPattern cut a search
 * spec into a directory part and patterns, and MatchFileName compares one name with one pattern.
 * EntryFilter parses its glob lists in the constructor and is only read after that.
 * EntersDirectory judges a subdirectory by its name alone, while LeavesOutEntered needs it already
 * open, since it asks about file systems through the descriptors.
 */
#include "engine/NameFilter.h"

#include <cstddef>

#include "platform/DirCursor.h"
#include "platform/FileFacts.h"
#include "platform/ThreadFiles.h"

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

    // A name spelled like the pattern matches at once. The pass below would miss the name "a*b.c"
    // for the pattern "a*b.c": the star takes "*b", and 'b' then meets the dot.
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
    // Both must be used up: "a*" fails on "a.c" because the star stops at the dot, and "abc*"
    // fails on "abc" because the loop ends with the star unread.
    return p == patLen && n == nameLen;
}

std::vector<std::string> SplitSpecPattern(const std::string& pattern) {
    std::vector<std::string> parts;
    size_t from = 0;
    // The last part sets `from` to size + 1, which ends the loop; "a;;b" gives "a" and "b".
    while (from <= pattern.size()) {
        size_t semi = pattern.find(';', from);
        if (semi == std::string::npos) semi = pattern.size();
        if (semi > from) parts.push_back(pattern.substr(from, semi - from));
        from = semi + 1;
    }
    return parts;
}

namespace {

std::vector<tx::glob::Pattern> Parsed(const std::vector<std::string>& globs, bool& needsPath) {
    std::vector<tx::glob::Pattern> out;
    for (const std::string& g : globs) {
        tx::glob::Pattern p;
        // A glob that does not parse is dropped, so a list of only such globs acts like an empty
        // one.
        if (!p.Parse(g)) continue;
        // Only a '/' before the last byte asks for the path: "a/b" does (1 < 2), "build/" does not
        // (5 < 5), and without a slash npos is never smaller.
        if (g.find('/') < g.size() - 1) needsPath = true;
        out.push_back(std::move(p));
    }
    return out;
}

bool AnyMatches(const std::vector<tx::glob::Pattern>& patterns, std::string_view path,
                std::string_view name, bool isDir) {
    for (const tx::glob::Pattern& p : patterns) {
        if (p.Matches(path, name, isDir)) return true;
    }
    return false;
}

}  // namespace

EntryFilter::EntryFilter(const WalkFilter* filter) {
    if (filter == nullptr) return;
    m_excludes = Parsed(filter->excludes, m_needsPath);
    m_excludeFiles = Parsed(filter->excludeFiles, m_needsPath);
    m_excludeDirs = Parsed(filter->excludeDirs, m_needsPath);
    m_includes = Parsed(filter->includes, m_needsPath);
    m_none = m_excludes.empty() && m_excludeFiles.empty() && m_excludeDirs.empty() &&
             m_includes.empty();
}

bool EntryFilter::DirMatched(std::string_view path, std::string_view name) const {
    if (AnyMatches(m_excludes, path, name, true) || AnyMatches(m_excludeDirs, path, name, true)) {
        return true;
    }
    // --exclude leaves out files, and directories only when the glob says so.
    for (const tx::glob::Pattern& p : m_excludeFiles) {
        if (p.DirOnly() && p.Matches(path, name, true)) return true;
    }
    return false;
}

bool EntryFilter::FileMatched(std::string_view path, std::string_view name) const {
    if (AnyMatches(m_excludes, path, name, false) ||
        AnyMatches(m_excludeFiles, path, name, false)) {
        return true;
    }
    // Includes are asked only after the excludes, so an excluded file stays out even when an
    // include matches it.
    return !m_includes.empty() && !AnyMatches(m_includes, path, name, false);
}

bool EntersDirectory(const std::string& name, const WalkFilter* filter) {
    if (name == "." || name == "..") return false;
    if (name[0] == '.' && (filter == nullptr || !filter->hidden)) return false;
    // Git's own store is no part of the work tree.
    return filter == nullptr || !filter->ignoreFiles || name != ".git";
}

bool LeavesOutEntered(const tx::os::DirCursor& parent, const tx::os::DirCursor& entered,
                      const WalkFilter* filter) {
    if (!parent.IsValid() || !entered.IsValid()) return false;
    if (filter != nullptr && filter->oneFileSystem) {
        const tx::os::FileIdentity a = tx::os::IdentityOf(parent.Fd());
        const tx::os::FileIdentity b = tx::os::IdentityOf(entered.Fd());
        // Devices are compared only when both identities are known; otherwise the checks below
        // decide.
        if (a.known && b.known && a.dev != b.dev) return true;
    }
    // A file system of another kind begins only where a mount does.
    if (entered.OnParentsMount()) return false;
    return tx::os::OnPseudoFileSystem(entered.Fd()) && !tx::os::OnPseudoFileSystem(parent.Fd());
}
