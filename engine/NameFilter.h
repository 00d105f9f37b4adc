#pragma once
// The directory spec and the name filter of the walk.
#include <string>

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
