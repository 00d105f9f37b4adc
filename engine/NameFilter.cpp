#include "engine/NameFilter.h"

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
