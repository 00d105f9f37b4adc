#pragma once
// The rules of one ignore file (.gitignore, .ignore, .git/info/exclude, the
// user's global excludes file), and a directory's rules chained to those of
// the directories above it.
//
// A file is read as git reads it: one rule a line (a CR before the line feed
// dropped), blank lines and lines that begin with '#' left out, spaces at the
// end dropped unless a '\' keeps the last one, '!' in front takes what the
// rule names back in ("\!" and "\#" begin a rule with the byte itself), and
// the rule itself a Pattern (Glob.h). Within one file the last rule that
// matches decides. Bytes are bytes: a rule that is not UTF-8 matches names of
// those same bytes.
//
// Parsing is linear in the file's size. Matching costs one hash lookup for
// the rules that name a name or a path outright ("node_modules", "/vmlinux"),
// one for
// the rules "*.EXT" of the name's last part, and a look at each of the
// others, from the last one up, until one matches.
//
// Made by the worker that lists a directory; read-only after that, by any
// worker.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ignore/Glob.h"

namespace tx::ignore {

struct Rule {
    glob::Pattern pattern;
    uint32_t line = 0;  // 1 for the file's first line
    bool negated = false;
};

class RuleFile {
  public:
    RuleFile() = default;
    RuleFile(const RuleFile&) = delete;
    RuleFile& operator=(const RuleFile&) = delete;
    // `source` names the file in what is said of it (--debug-ignore).
    static std::unique_ptr<RuleFile> Parse(std::string_view text, std::string source);
    // The rule of this file that decides for the entry at `path` below the
    // file's directory (`name` its last part); null when none matches.
    const Rule* Decide(std::string_view path, std::string_view name, bool isDir) const;
    const std::string& Source() const { return m_source; }
    size_t Size() const { return m_rules.size(); }

  private:
    std::string m_source;
    std::vector<Rule> m_rules;
    // Rules without a wildcard, by the last name of what they name, each
    // list in file order; these rules are not in m_scan.
    std::unordered_map<std::string_view, std::vector<uint32_t>> m_names;
    // Rules "*SUFFIX" by the last part of their suffix (Pattern::
    // LastExtension), each list in file order: a name is asked only of those
    // its own last part names.
    std::unordered_map<std::string_view, std::vector<uint32_t>> m_byExtension;
    std::vector<uint32_t> m_scan;  // every other rule, in file order
};

// Why an entry is left out, or taken in: the file and its rule.
struct Verdict {
    const RuleFile* file = nullptr;
    const Rule* rule = nullptr;
    bool Ignored() const { return rule != nullptr && !rule->negated; }
};

// The rules that hold in one directory: its own files, and through `up` those
// of the nearest directory above with rules of its own. Shared by the slots
// of the directory and those of every directory below it.
struct DirRules {
    std::shared_ptr<const DirRules> up;
    // The directory's path, with a '/' after each name, from a top shared by
    // the whole chain ("" for that top): `path.size()` is where the part below
    // this directory starts in a path below it.
    std::string path;
    std::unique_ptr<RuleFile> dotIgnore;  // .ignore
    std::unique_ptr<RuleFile> gitIgnore;  // .gitignore
    // The top of a git work tree (a .git in it): its info/exclude and the
    // global excludes file, which no rule above it changes.
    bool repoTop = false;
    std::shared_ptr<const RuleFile> infoExclude;
    std::shared_ptr<const RuleFile> globalExcludes;
    // Lies in a git work tree: .gitignore files count here.
    bool inRepo = false;

    bool HasRules() const {
        return dotIgnore || gitIgnore || infoExclude || globalExcludes || repoTop;
    }
};

// The verdict on the entry `name` of the directory `dir` (whose own rules,
// if it has none, are those of `dir.up`): the deepest directory's rules
// first, .ignore before .gitignore in each, then a work tree's info/exclude
// and the global file; .gitignore rules of a work tree that holds this one
// do not count. `scratch` is the caller's, to spare an allocation.
Verdict Decide(const DirRules& dir, std::string_view name, bool isDir, std::string& scratch);

// Splits a list of patterns separated by ';' (spaces around each dropped,
// empty ones left out).
std::vector<std::string> SplitPatterns(std::string_view list);

}  // namespace tx::ignore
