#pragma once
// The one glob dialect of file and folder patterns: the Exclude field,
// --include, --exclude, --exclude-dir, the file types and the ignore files.
// '*' takes any bytes but '/', '**' between slashes (or at an end) any number
// of whole directories, '?' one byte but '/', "[...]" one byte of a set
// ("[!...]" or "[^...]" out of it, ranges, "[:alpha:]" and its kind), '\' takes
// the byte after it as it stands. Letter case counts. A '[' without its ']'
// matches nothing, and so does a pattern that ends in a lone '\'.
//
// Pure functions and read-only values: any thread.
#include <cstdint>
#include <string>
#include <string_view>

namespace tx::glob {

// Whether `text` (a path below some directory, '/' between its names) matches
// `pattern` whole, '*' and '?' stopping at '/'.
bool MatchPath(std::string_view pattern, std::string_view text);

// One pattern as the walk matches it: without a '/' (but a last one) against
// an entry's bare name at every level; with one, against its path below the
// directory the pattern belongs to (a leading '/' only anchors it there);
// ending in '/', against directories only.
class Pattern {
  public:
    Pattern() = default;
    // False for a pattern that is empty once its ends are read.
    bool Parse(std::string_view text);
    // `path`: the entry's path below the pattern's directory; `name`: its last
    // part (a suffix of `path`).
    bool Matches(std::string_view path, std::string_view name, bool isDir) const;
    bool DirOnly() const { return m_dirOnly; }
    // Names one bare name (or, Anchored, one path) outright, with no
    // wildcard: matched by equality with Text().
    bool Literal() const { return m_kind == Kind::Literal; }
    bool Anchored() const { return m_anchored; }
    // A bare-name pattern "*SUFFIX" whose suffix holds a '.': the part after
    // its last '.' ("o" for "*.o", "S" for "*.dtb.S"), which a matching name's
    // own last part must be; empty for any other pattern.
    std::string_view LastExtension() const;
    const std::string& Text() const { return m_glob; }

  private:
    enum class Kind : uint8_t { Literal, Suffix, Wild };
    std::string m_glob;     // without a leading '/' or the last '/'
    std::string m_literal;  // Literal: the name; Suffix: what follows the '*'
    // Wild: the bytes before its first wildcard, and the plain bytes that end
    // it, which any text it matches begins and ends with.
    std::string m_head, m_tail;
    // Wild: plain bytes after a '*' that follows the head, which any text it
    // matches holds somewhere ("*.o.*": ".o.").
    std::string m_infix;
    Kind m_kind = Kind::Wild;
    bool m_anchored = false;  // matched against the path, not the name
    bool m_dirOnly = false;
};

}  // namespace tx::glob
