#include "engine/RegexMatcher.h"

#include <re2/re2.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

bool IsHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    return (c | 0x20) - 'a' + 10;
}

// The value of the \x escape at pattern[i] (i at the 'x'), or -1 when it is
// not one; `len` gets its length after the backslash.
int HexEscape(std::string_view pattern, size_t i, size_t& len) {
    len = 1;
    if (i + 1 < pattern.size() && pattern[i + 1] == '{') {
        size_t k = i + 2;
        int value = 0;
        while (k < pattern.size() && IsHex(pattern[k]) && value < 0x110000) {
            value = value * 16 + HexValue(pattern[k]);
            ++k;
        }
        if (k >= pattern.size() || pattern[k] != '}' || k == i + 2) return -1;
        len = k - i + 1;
        return value;
    }
    if (i + 2 < pattern.size() && IsHex(pattern[i + 1]) && IsHex(pattern[i + 2])) {
        len = 3;
        return HexValue(pattern[i + 1]) * 16 + HexValue(pattern[i + 2]);
    }
    return -1;
}

// The pattern as RE2 takes it: `\<` and `\>` as `\b`, and with `fold` every
// byte past ASCII outside a class compared as it is (RE2 would fold Latin-1
// letters, and the search folds ASCII only). Refuses line feeds and
// back-references, naming the byte (from 1). With `fold` false the result has
// the pattern's length, so RE2's errors point into the pattern itself.
bool Translate(std::string_view pattern, bool fold, std::string& out, PatternError& error) {
    out.clear();
    out.reserve(pattern.size() + 8);
    bool inClass = false;
    size_t classStart = 0;  // where the class's members begin
    auto refuse = [&](size_t at, const char* what) {
        error.what = what;
        error.byte = at + 1;
        return false;
    };
    for (size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        const auto u = static_cast<unsigned char>(c);
        if (c == '\n') return refuse(i, "a line feed can never match (no line holds one)");
        if (c == '\\' && i + 1 < pattern.size()) {
            const char e = pattern[i + 1];
            if (e == 'n') return refuse(i, "a line feed can never match (no line holds one)");
            if (e == 'x') {
                size_t len = 0;
                if (HexEscape(pattern, i + 1, len) == '\n') {
                    return refuse(i, "a line feed can never match (no line holds one)");
                }
            }
            if (!inClass && e >= '1' && e <= '9') {
                return refuse(i, "back-references are not supported");
            }
            if (!inClass && (e == '<' || e == '>')) {
                out += "\\b";
            } else if (fold && static_cast<unsigned char>(e) >= 0x80 && !inClass) {
                char hex[16];
                std::snprintf(hex, sizeof hex, "(?-i:\\x%02X)", static_cast<unsigned char>(e));
                out += hex;
            } else {
                out += c;
                out += e;
            }
            ++i;
            continue;
        }
        if (inClass) {
            if (c == '[' && i + 1 < pattern.size() && pattern[i + 1] == ':') {
                // A named class such as [:alpha:], copied whole.
                const size_t end = pattern.find(":]", i + 2);
                if (end != std::string_view::npos) {
                    out.append(pattern.substr(i, end + 2 - i));
                    i = end + 1;
                    continue;
                }
            }
            if (c == ']' && i > classStart) inClass = false;
            out += c;
            continue;
        }
        if (c == '[') {
            inClass = true;
            out += c;
            size_t k = i + 1;
            if (k < pattern.size() && pattern[k] == '^') {
                out += '^';
                ++k;
            }
            // A ']' first in the class is one of its members.
            classStart = k + 1;
            i = k - 1;
            continue;
        }
        if (fold && u >= 0x80) {
            char hex[16];
            std::snprintf(hex, sizeof hex, "(?-i:\\x%02X)", u);
            out += hex;
            continue;
        }
        out += c;
    }
    return true;
}

RE2::Options ProgramOptions(bool fold) {
    RE2::Options o;
    o.set_encoding(RE2::Options::EncodingLatin1);
    o.set_never_nl(true);
    o.set_log_errors(false);
    o.set_case_sensitive(!fold);
    return o;
}

// RE2's reason without the pattern it quotes ("missing ): (abc" -> "missing )").
std::string Reason(const RE2& re) {
    std::string text = re.error();
    const size_t colon = text.find(": ");
    if (colon != std::string::npos) text.resize(colon);
    if (re.error_code() == RE2::ErrorPatternTooLarge) {
        text = "the expression needs more memory than the engine allows";
    } else if (re.error_code() == RE2::ErrorRepeatSize) {
        // Nested counts multiply: (\w{100}){100} asks for 10,000.
        text = "invalid repetition count (at most 1000, nested counts multiplied)";
    }
    return text;
}

// Where RE2's error stands: the pattern's end for what is missing at its end,
// else where the bit it quotes begins.
size_t ErrorByte(const RE2& re, std::string_view pattern) {
    switch (re.error_code()) {
        case RE2::ErrorMissingParen:
        case RE2::ErrorMissingBracket:
        case RE2::ErrorTrailingBackslash:
        case RE2::ErrorPatternTooLarge:
            return pattern.size();
        case RE2::ErrorUnexpectedParen: {
            // The first ')' that closes nothing.
            int depth = 0;
            bool inClass = false;
            for (size_t i = 0; i < pattern.size(); ++i) {
                const char c = pattern[i];
                if (c == '\\') {
                    ++i;
                } else if (inClass) {
                    if (c == ']') inClass = false;
                } else if (c == '[') {
                    inClass = true;
                    if (i + 1 < pattern.size() && pattern[i + 1] == ']') ++i;
                } else if (c == '(') {
                    ++depth;
                } else if (c == ')' && --depth < 0) {
                    return i + 1;
                }
            }
            return pattern.size();
        }
        default:
            break;
    }
    const std::string& arg = re.error_arg();
    const size_t at = arg.empty() ? std::string_view::npos : pattern.find(arg);
    return at == std::string_view::npos ? pattern.size() : at + 1;
}

// An escape that stands for its own byte (punctuation; not \< or \>, which
// are boundaries here).
bool IsLiteralEscape(unsigned char e) {
    return e < 0x80 && e != '<' && e != '>' &&
           !((e >= '0' && e <= '9') || (e >= 'a' && e <= 'z') || (e >= 'A' && e <= 'Z'));
}

// The end of the group or class that starts at alt[i] ('(' or '['), past it.
size_t SkipClass(std::string_view alt, size_t i) {
    size_t k = i + 1;
    if (k < alt.size() && alt[k] == '^') ++k;
    if (k < alt.size() && alt[k] == ']') ++k;
    while (k < alt.size() && alt[k] != ']') {
        if (alt[k] == '\\') ++k;
        if (alt[k] == '[' && k + 1 < alt.size() && alt[k + 1] == ':') {
            const size_t close = alt.find(":]", k + 2);
            if (close != std::string_view::npos) k = close + 1;
        }
        ++k;
    }
    return k + 1;
}

size_t SkipGroup(std::string_view alt, size_t i) {
    int depth = 0;
    size_t k = i;
    while (k < alt.size()) {
        const char c = alt[k];
        if (c == '\\') {
            k += 2;
            continue;
        }
        if (c == '[') {
            k = SkipClass(alt, k);
            continue;
        }
        if (c == '(') ++depth;
        if (c == ')' && --depth == 0) return k + 1;
        ++k;
    }
    return k;
}

// The longest run of bytes every match of `alt` (one alternative, no '|' at
// its top) holds in a row: literal bytes outside groups and classes, none of
// them under a quantifier.
std::string LongestRequired(std::string_view alt) {
    std::string best, run;
    auto endRun = [&] {
        if (run.size() > best.size()) best = run;
        run.clear();
    };
    size_t i = 0;
    while (i < alt.size()) {
        const char c = alt[i];
        int literal = -1;
        size_t next = i + 1;
        if (c == '\\') {
            if (i + 1 >= alt.size()) break;
            const auto e = static_cast<unsigned char>(alt[i + 1]);
            next = i + 2;
            if (IsLiteralEscape(e)) literal = e;
        } else if (c == '[') {
            next = SkipClass(alt, i);
        } else if (c == '(') {
            next = SkipGroup(alt, i);
        } else if (c == '{') {
            const size_t close = alt.find('}', i);
            next = close == std::string_view::npos ? alt.size() : close + 1;
        } else if (std::strchr(".^$*+?)", c) == nullptr) {
            literal = static_cast<unsigned char>(c);
        }
        // An atom under a quantifier may be missing or come several times.
        const bool quantified = next < alt.size() && std::strchr("*+?{", alt[next]) != nullptr;
        if (literal >= 0 && !quantified) {
            run += static_cast<char>(literal);
        } else {
            endRun();
        }
        i = next;
    }
    endRun();
    return best;
}

// The alternatives at the top of a pattern (split at '|' outside groups and
// classes).
std::vector<std::string_view> TopAlternatives(std::string_view p) {
    std::vector<std::string_view> out;
    size_t from = 0;
    size_t i = 0;
    while (i < p.size()) {
        const char c = p[i];
        if (c == '\\') {
            i += 2;
        } else if (c == '[') {
            i = SkipClass(p, i);
        } else if (c == '(') {
            i = SkipGroup(p, i);
        } else {
            if (c == '|') {
                out.push_back(p.substr(from, i - from));
                from = i + 1;
            }
            ++i;
        }
    }
    out.push_back(p.substr(std::min(from, p.size())));
    return out;
}

// Runs shorter than this are left to the expression: a byte or two is in too
// many lines for a search of it to pay.
constexpr size_t kShortestLiteral = 3;

}  // namespace

std::string PatternError::Text() const {
    std::string text = what + " at byte " + std::to_string(byte);
    if (pattern > 0) text += " in pattern " + std::to_string(pattern);
    return text;
}

RegexMatcher::~RegexMatcher() = default;

bool RegexMatcher::AsFixedString(const std::vector<std::string>& patterns, bool fixed,
                                 std::string& text) {
    if (patterns.size() != 1 || patterns[0].empty()) return false;
    const std::string& p = patterns[0];
    if (fixed) {
        text = p;
        return true;
    }
    text.clear();
    for (size_t i = 0; i < p.size(); ++i) {
        const char c = p[i];
        if (std::strchr(".[](){}*+?|^$", c) != nullptr || c == '\n') return false;
        if (c == '\\') {
            if (i + 1 >= p.size()) return false;
            const auto e = static_cast<unsigned char>(p[i + 1]);
            // Escaped punctuation stands for itself; letters and digits are classes,
            // anchors and the like.
            if (e >= 0x80 || (e >= '0' && e <= '9') || (e >= 'a' && e <= 'z') ||
                (e >= 'A' && e <= 'Z') || e == '<' || e == '>') {
                return false;
            }
            text += static_cast<char>(e);
            ++i;
            continue;
        }
        text += c;
    }
    return !text.empty();
}

std::shared_ptr<const RegexMatcher> RegexMatcher::Compile(const std::vector<std::string>& patterns,
                                                          bool fixed, PatternError& error) {
    error = {};
    std::shared_ptr<RegexMatcher> m(new RegexMatcher());
    std::string joined[2];  // [fold]: every pattern, RE2's way, one alternative each
    for (size_t k = 0; k < patterns.size(); ++k) {
        const std::string& p = patterns[k];
        std::string t[2];
        if (fixed) {
            t[0] = t[1] = RE2::QuoteMeta(p);
            if (p.find('\n') != std::string::npos) {
                error.what = "a line feed can never match (no line holds one)";
                error.byte = p.find('\n') + 1;
            }
        } else if (Translate(p, false, t[0], error)) {
            Translate(p, true, t[1], error);
        }
        if (error.byte == 0) {
            // Alone, so that its errors point into it.
            RE2 alone(t[0], ProgramOptions(false));
            if (!alone.ok()) {
                error.what = Reason(alone);
                error.byte = ErrorByte(alone, p);
            }
        }
        if (error.byte != 0) {
            if (patterns.size() > 1) error.pattern = k + 1;
            return nullptr;
        }
        for (int f = 0; f < 2; ++f) {
            if (k > 0) joined[f] += '|';
            joined[f] += "(?:" + t[f] + ")";
        }
    }
    if (patterns.empty()) joined[0] = joined[1] = "[^\\x00-\\xff]";  // nothing matches
    for (int f = 0; f < 2; ++f) {
        const std::string& t = joined[f];
        auto plain = std::make_unique<RE2>("(?m)(?:" + t + ")", ProgramOptions(f != 0));
        auto word = std::make_unique<RE2>(
            std::string("(?m)(?:^|[^0-9A-Za-z_])(") + t + ")(?:$|[^0-9A-Za-z_])",
            ProgramOptions(f != 0));
        for (const RE2* re : {plain.get(), word.get()}) {
            if (!re->ok()) {
                error.what = Reason(*re);
                error.byte = patterns.size() == 1 ? ErrorByte(*re, patterns[0]) : 1;
                return nullptr;
            }
        }
        m->m_programs[f][0] = std::move(plain);
        m->m_programs[f][1] = std::move(word);
    }
    m->m_groups = m->m_programs[0][0]->NumberOfCapturingGroups();
    m->m_matchesEmpty = RE2::PartialMatch("", *m->m_programs[0][0]);
    // The literals one of which every hit holds: lines without any of them
    // are passed over by the block search before the expression runs.
    bool fold = false;
    std::vector<std::string> literals;
    bool usable = !patterns.empty() && !m->m_matchesEmpty;
    for (const std::string& p : patterns) {
        if (!usable) break;
        if (fixed) {
            literals.push_back(p);
            continue;
        }
        // Flags may fold letters anywhere; \Q...\E quotes what the scan reads as operators.
        if (p.find("(?") != std::string::npos &&
            p.find_first_of("i", p.find("(?")) != std::string::npos) {
            fold = true;
        }
        if (p.find("\\Q") != std::string::npos) usable = false;
        for (std::string_view alt : TopAlternatives(p)) literals.push_back(LongestRequired(alt));
    }
    for (const std::string& l : literals) usable = usable && l.size() >= kShortestLiteral;
    if (usable && literals.size() <= kMaxLiterals) {
        for (const std::string& l : literals) {
            m->m_literals[0].push_back(MakeNeedle(l, fold));
            m->m_literals[1].push_back(MakeNeedle(l, true));
            m->m_longestLiteral = std::max(m->m_longestLiteral, l.size());
        }
    }
    return m;
}

const RE2& RegexMatcher::Program(MatchMode mode) const {
    return *m_programs[mode.fold ? 1 : 0][mode.word ? 1 : 0];
}

std::vector<std::string> RegexMatcher::GroupNames() const {
    std::vector<std::string> names(static_cast<size_t>(m_groups) + 1);
    for (const auto& [name, index] : m_programs[0][0]->NamedCapturingGroups()) {
        if (index >= 0 && static_cast<size_t>(index) < names.size()) {
            names[static_cast<size_t>(index)] = name;
        }
    }
    return names;
}

const char* RegexMatcher::FirstCandidate(const char* p, size_t len, bool fold) const {
    const std::vector<Needle>& literals = m_literals[fold ? 1 : 0];
    if (literals.empty()) return p;
    // Each literal after the first found is looked for only where it would
    // begin before that one.
    const char* first = nullptr;
    size_t before = len;
    for (const Needle& l : literals) {
        const size_t n = l.bytes.size();
        const char* at = Find(p, std::min(len, before + n - 1), l);
        if (at != nullptr && static_cast<size_t>(at - p) < before) {
            first = at;
            before = static_cast<size_t>(at - p);
        }
    }
    return first;
}

bool RegexMatcher::FirstHit(std::string_view line, size_t from, MatchMode mode,
                            MatchSpan& hit) const {
    return FirstHitIn(line, from, line.size(), mode, hit);
}

bool RegexMatcher::FirstHitIn(std::string_view line, size_t from, size_t to, MatchMode mode,
                              MatchSpan& hit) const {
    if (from > to || to > line.size()) return false;
    const RE2& re = Program(mode);
    re2::StringPiece text(line.data(), line.size());
    re2::StringPiece sub[2];
    const int want = mode.word ? 2 : 1;
    if (!re.Match(text, from, to, RE2::UNANCHORED, sub, want)) return false;
    const re2::StringPiece& h = sub[want - 1];
    hit.begin = static_cast<size_t>(h.data() - line.data());
    hit.end = hit.begin + h.size();
    return true;
}

bool RegexMatcher::Groups(std::string_view line, size_t from, MatchMode mode,
                          std::vector<MatchSpan>& groups) const {
    groups.clear();
    if (from > line.size()) return false;
    const RE2& re = Program(mode);
    // The whole-word program holds the pattern in a group of its own, first.
    const int skip = mode.word ? 1 : 0;
    std::vector<re2::StringPiece> sub(static_cast<size_t>(m_groups + 1 + skip));
    re2::StringPiece text(line.data(), line.size());
    if (!re.Match(text, from, line.size(), RE2::UNANCHORED, sub.data(),
                  static_cast<int>(sub.size()))) {
        return false;
    }
    for (size_t k = static_cast<size_t>(skip); k < sub.size(); ++k) {
        if (sub[k].data() == nullptr) {
            groups.push_back({std::string_view::npos, std::string_view::npos});
            continue;
        }
        const auto begin = static_cast<size_t>(sub[k].data() - line.data());
        groups.push_back({begin, begin + sub[k].size()});
    }
    return true;
}

bool RegexMatcher::FindInBlock(const char* p, size_t len, MatchMode mode, MatchSpan& hit) const {
    const std::vector<Needle>& literals = m_literals[mode.fold ? 1 : 0];
    if (literals.empty()) {
        // The expression over the whole block: no hit crosses a line feed, so
        // the first one lies in the first line that holds one.
        const RE2& re = Program(mode);
        re2::StringPiece text(p, len);
        re2::StringPiece sub[2];
        const int want = mode.word ? 2 : 1;
        if (!re.Match(text, 0, len, RE2::UNANCHORED, sub, want)) return false;
        hit.begin = static_cast<size_t>(sub[want - 1].data() - p);
        hit.end = hit.begin + sub[want - 1].size();
        return true;
    }
    // Where each literal is next found at or after `pos` (len: nowhere), so
    // that no byte is searched for the same literal twice.
    size_t next[kMaxLiterals];
    for (size_t k = 0; k < literals.size(); ++k) next[k] = SIZE_MAX;
    size_t pos = 0;
    while (pos < len) {
        size_t at = len;
        for (size_t k = 0; k < literals.size(); ++k) {
            if (next[k] == SIZE_MAX || (next[k] < pos && next[k] != len)) {
                const char* found = Find(p + pos, len - pos, literals[k]);
                next[k] = found != nullptr ? static_cast<size_t>(found - p) : len;
            }
            at = std::min(at, next[k]);
        }
        if (at >= len) return false;
        // The expression decides the line the literal lies in.
        const void* lf0 = at > pos ? memrchr(p + pos, '\n', at - pos) : nullptr;
        const size_t lineStart =
            lf0 != nullptr ? static_cast<size_t>(static_cast<const char*>(lf0) - p) + 1 : pos;
        const void* lf1 = std::memchr(p + at, '\n', len - at);
        const size_t lineEnd =
            lf1 != nullptr ? static_cast<size_t>(static_cast<const char*>(lf1) - p) : len;
        MatchSpan in;
        if (FirstHit({p + lineStart, lineEnd - lineStart}, 0, mode, in)) {
            hit.begin = lineStart + in.begin;
            hit.end = lineStart + in.end;
            return true;
        }
        pos = lineEnd + 1;
    }
    return false;
}
