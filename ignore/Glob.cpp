/*
 * Matches names and paths against glob patterns, byte by byte. Wild walks pattern and text
 * together, hands each set to MatchSet and calls itself for what follows a star; its Result tells
 * the stars further out whether another start can still help. Pattern::Parse sorts a pattern into
 * an equality test, a suffix test or a full match, and gathers plain bytes that Matches compares
 * before it runs the full match. Parse has to come before Matches, and a later Parse replaces all
 * that the earlier one stored.
 */
#include "ignore/Glob.h"

#include <cstring>

namespace tx::glob {

namespace {

// NoMatch lets the star before it try the next byte. AbortAll means the text ran out or a set
// cannot be read, so every star gives up. AbortToStarStar means a single star met a '/', which
// only a "**" further out can get past.
enum class Result { Match, NoMatch, AbortAll, AbortToStarStar };

// Plain byte ranges, so the locale plays no part and bytes from 0x80 up are in no class. `c |
// 0x20` folds 'A'..'Z' onto 'a'..'z'.
bool InClass(std::string_view name, unsigned char c) {
    auto is = [&](const char* n) { return name == n; };
    if (is("alnum")) return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
    if (is("alpha")) return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
    if (is("blank")) return c == ' ' || c == '\t';
    if (is("cntrl")) return c < 0x20 || c == 0x7f;
    if (is("digit")) return c >= '0' && c <= '9';
    if (is("graph")) return c > 0x20 && c < 0x7f;
    if (is("lower")) return c >= 'a' && c <= 'z';
    if (is("print")) return c >= 0x20 && c < 0x7f;
    if (is("punct")) {
        return c > 0x20 && c < 0x7f &&
               !((c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'));
    }
    if (is("space")) return c == ' ' || (c >= '\t' && c <= '\r');
    if (is("upper")) return c >= 'A' && c <= 'Z';
    if (is("xdigit")) {
        return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
    }
    return false;
}

// InClass answers false both for a byte outside the class and for an unknown name; this tells the
// two apart. The list has to hold the same names as InClass: one missing here would make every
// pattern that uses it fail.
bool KnownClass(std::string_view name) {
    static const char* const kNames[] = {"alnum", "alpha", "blank", "cntrl", "digit", "graph",
                                         "lower", "print", "punct", "space", "upper", "xdigit"};
    for (const char* n : kNames) {
        if (name == n) return true;
    }
    return false;
}

// One byte `t` against the set that starts after the '[' at p[i]; on Match or
// NoMatch, i is left at its ']'.
Result MatchSet(std::string_view p, size_t& i, unsigned char t) {
    const size_t end = p.size();
    ++i;
    if (i >= end) return Result::AbortAll;
    bool negated = false;
    if (p[i] == '!' || p[i] == '^') {
        negated = true;
        ++i;
    }
    bool matched = false;
    int prev = -1;  // the byte before, for a range; -1 after a range or a class
    bool first = true;
    for (;; first = false) {
        if (i >= end) return Result::AbortAll;
        unsigned char c = static_cast<unsigned char>(p[i]);
        // A ']' in first place, after the '!' or '^' if there is one, is a member and not the end:
        // "[]]" takes "]".
        if (c == ']' && !first) break;
        if (c == '\\') {
            if (++i >= end) return Result::AbortAll;
            c = static_cast<unsigned char>(p[i]);
            if (t == c) matched = true;
            prev = c;
        } else if (c == '-' && prev >= 0 && i + 1 < end && p[i + 1] != ']') {
            ++i;
            unsigned char hi = static_cast<unsigned char>(p[i]);
            if (hi == '\\') {
                if (++i >= end) return Result::AbortAll;
                hi = static_cast<unsigned char>(p[i]);
            }
            // For "[a-c]" prev is 'a' and hi is 'c', so 'b' is taken. With prev cleared, a range
            // cannot start from another's end: "[a-c-e]" takes 'a' to 'c', '-' and 'e', but not
            // 'd'.
            if (t >= prev && t <= hi) matched = true;
            prev = -1;
        } else if (c == '[' && i + 1 < end && p[i + 1] == ':') {
            const size_t close = p.find(":]", i + 2);
            if (close == std::string_view::npos) {
                // No class after all: a plain '['.
                if (t == c) matched = true;
                prev = c;
            } else {
                const std::string_view name = p.substr(i + 2, close - i - 2);
                // An unknown class spoils the whole pattern, rather than being a class that takes
                // nothing; otherwise "[![:bogus:]]" would take nearly any byte.
                if (!KnownClass(name)) return Result::AbortAll;
                if (InClass(name, t)) matched = true;
                // `close` is at the ':', so this is the class's own ']'; the step at the loop's
                // end moves past it.
                i = close + 1;
                prev = -1;
            }
        } else {
            if (t == c) matched = true;
            prev = c;
        }
        ++i;
    }
    // The '/' is refused here even when the set names it or is negated, so no set steps over a
    // directory border.
    if (matched == negated || t == '/') return Result::NoMatch;
    return Result::Match;
}

// Backtracks only at stars, and gives up a whole branch once a single star
// would have to cross a '/', so a pattern of many stars stays linear enough.
Result Wild(std::string_view p, size_t pi, std::string_view t, size_t ti) {
    const size_t pend = p.size();
    const size_t tend = t.size();
    for (; pi < pend; ++pi, ++ti) {
        const char pc = p[pi];
        // The pattern still wants a byte and the text has none. A star further out could only
        // leave less text, hence AbortAll. This check also lets the cases below read t[ti] freely.
        if (ti >= tend && pc != '*') return Result::AbortAll;
        switch (pc) {
            case '\\':
                if (++pi >= pend) return Result::NoMatch;
                if (t[ti] != p[pi]) return Result::NoMatch;
                break;
            case '?':
                if (t[ti] == '/') return Result::NoMatch;
                break;
            case '[': {
                const Result r = MatchSet(p, pi, static_cast<unsigned char>(t[ti]));
                if (r != Result::Match) return r;
                break;
            }
            case '*': {
                bool crossesSlash = false;
                const size_t stars = pi;
                while (pi + 1 < pend && p[pi + 1] == '*') ++pi;
                ++pi;  // the first byte after the stars
                // Two or more stars cross a '/' only when they fill a whole part between slashes
                // or ends. In "a**c" the 'a' stands before them, so they act as one star and "a/c"
                // does not match.
                if (pi - stars >= 2) {
                    const bool openBefore = stars == 0 || p[stars - 1] == '/';
                    const bool openAfter = pi == pend || p[pi] == '/' ||
                                           (p[pi] == '\\' && pi + 1 < pend && p[pi + 1] == '/');
                    if (openBefore && openAfter) {
                        // "**/" also takes no directory at all.
                        if (pi < pend && p[pi] == '/' && Wild(p, pi + 1, t, ti) == Result::Match) {
                            return Result::Match;
                        }
                        crossesSlash = true;
                    }
                }
                if (pi == pend) {
                    // Stars that end the pattern take all the text left; a single one can do so
                    // only if no '/' is in it.
                    if (!crossesSlash && std::memchr(t.data() + ti, '/', tend - ti) != nullptr) {
                        return Result::NoMatch;
                    }
                    return Result::Match;
                }
                if (!crossesSlash && p[pi] == '/') {
                    // One star before a '/' takes the rest of this name.
                    const void* slash =
                        ti < tend ? std::memchr(t.data() + ti, '/', tend - ti) : nullptr;
                    if (slash == nullptr) return Result::NoMatch;
                    ti = static_cast<size_t>(static_cast<const char*>(slash) - t.data());
                    break;  // the loop matches the '/' with the '/'
                }
                // Tries the rest of the pattern at each place the star may end. The rest begins
                // with a byte that is no star and so needs text, which is why ti == tend is not
                // tried.
                for (; ti < tend; ++ti) {
                    const Result r = Wild(p, pi, t, ti);
                    if (r != Result::NoMatch) {
                        // A "**" keeps going after AbortToStarStar, as a later start may put the
                        // inner star in another directory. A single star passes it outward.
                        if (!crossesSlash || r != Result::AbortToStarStar) return r;
                    } else if (!crossesSlash && t[ti] == '/') {
                        // Checked after the rest was tried at this same '/', because the rest may
                        // begin with "\/" and match it.
                        return Result::AbortToStarStar;
                    }
                }
                // Every start failed up to the end of the text, and an outer star could only start
                // later. Passing this up at once keeps "*a*a*b" against a long run of 'a' from
                // trying every split.
                return Result::AbortAll;
            }
            default:
                if (t[ti] != pc) return Result::NoMatch;
                break;
        }
    }
    return ti < tend ? Result::NoMatch : Result::Match;
}

// A '\' counts too, though "\*" names a single byte: m_glob keeps the escape, so comparing for
// equality would fail. A ']' alone is plain.
bool HasWild(std::string_view s) {
    return s.find_first_of("*?[\\") != std::string_view::npos;
}

}  // namespace

bool MatchPath(std::string_view pattern, std::string_view text) {
    return Wild(pattern, 0, text, 0) == Result::Match;
}

bool Pattern::Parse(std::string_view text) {
    m_dirOnly = false;
    if (!text.empty() && text.back() == '/') {
        m_dirOnly = true;
        text.remove_suffix(1);
    }
    // Looked for after the last '/' is gone but before the leading one is: "build/" stays a
    // bare-name pattern, while "/build" is anchored and stored as "build".
    m_anchored = text.find('/') != std::string_view::npos;
    if (!text.empty() && text.front() == '/') text.remove_prefix(1);
    m_glob.assign(text);
    m_literal.clear();
    if (!HasWild(text)) {
        m_kind = Kind::Literal;
        m_literal = m_glob;
    } else if (!m_anchored && text.size() > 1 && text[0] == '*' && !HasWild(text.substr(1))) {
        // Comparing the end is enough here, because a bare name has no '/' that the star would
        // have to stop at. A lone "*" is left to the full match.
        m_kind = Kind::Suffix;
        m_literal.assign(text.substr(1));
    } else {
        m_kind = Kind::Wild;
    }
    m_head.clear();
    m_tail.clear();
    m_infix.clear();
    if (m_kind == Kind::Wild) {
        // These three are necessary conditions, not sufficient ones: leaving bytes out costs
        // speed, while one byte too many would refuse names that match.
        m_head = m_glob.substr(0, m_glob.find_first_of("*?[\\"));
        size_t t = m_glob.size();
        // Not past a '/': "**/" may take no directory, and its '/' with it.
        while (t > 0 && std::strchr("*?[]\\/", m_glob[t - 1]) == nullptr &&
               !(t >= 2 && m_glob[t - 2] == '\\')) {
            --t;
        }
        m_tail = m_glob.substr(t);
        size_t i = m_head.size();
        if (i < m_glob.size() && m_glob[i] == '*') {
            while (i < m_glob.size() && m_glob[i] == '*') ++i;
            // In "*.c.[012]*.*" the head is empty and the plain bytes run up to the '[', which
            // gives ".c.".
            const size_t end = m_glob.find_first_of("*?[]\\/", i);
            m_infix = m_glob.substr(i, end == std::string::npos ? std::string::npos : end - i);
        }
    }
    return !m_glob.empty();
}

std::string_view Pattern::LastExtension() const {
    // The view points into m_literal, so it holds only while this Pattern stays in place and is
    // not parsed again. "*s" has no '.' and gives an empty view, though it matches "x.js".
    if (m_kind != Kind::Suffix) return {};
    const size_t dot = m_literal.rfind('.');
    if (dot == std::string::npos) return {};
    return std::string_view(m_literal).substr(dot + 1);
}

bool Pattern::Matches(std::string_view path, std::string_view name, bool isDir) const {
    if (m_dirOnly && !isDir) return false;
    const std::string_view subject = m_anchored ? path : name;
    switch (m_kind) {
        case Kind::Literal:
            return subject == m_literal;
        case Kind::Suffix:
            // The size is compared first, since the subtraction would wrap round for a shorter
            // subject and compare would throw.
            return subject.size() >= m_literal.size() &&
                   subject.compare(subject.size() - m_literal.size(), m_literal.size(),
                                   m_literal) == 0;
        // The sizes are added in the check below so that head and tail cannot share bytes: "a*a"
        // must not take "a". For "*.c.[012]*.*", "a.c" is refused because it lacks ".c.".
        case Kind::Wild:
            break;
    }
    // Most names fail on a byte at either end; the match itself is for the rest.
    if (subject.size() < m_head.size() + m_tail.size() ||
        subject.compare(0, m_head.size(), m_head) != 0 ||
        subject.compare(subject.size() - m_tail.size(), m_tail.size(), m_tail) != 0 ||
        (!m_infix.empty() && subject.find(m_infix, m_head.size()) == std::string_view::npos)) {
        return false;
    }
    return MatchPath(m_glob, subject);
}

}  // namespace tx::glob
