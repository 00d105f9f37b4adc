#include "engine/RegexMatcher.h"

#include <hs/hs.h>
#include <re2/re2.h>

#include <atomic>
#include <cstdio>
#include <cstring>

namespace {

std::atomic<uint64_t> g_nextId{1};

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

bool HasHighByte(std::string_view s) {
    for (const char c : s) {
        if (static_cast<unsigned char>(c) >= 0x80) return true;
    }
    return false;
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

// One scratch space a thread, grown for each database it scans with.
struct Scratch {
    hs_scratch_t* space = nullptr;
    uint64_t owner[2] = {0, 0};
    ~Scratch() {
        if (space != nullptr) hs_free_scratch(space);
    }
};
thread_local Scratch t_scratch;

int OnFirst(unsigned int, unsigned long long, unsigned long long to, unsigned int, void* ctx) {
    *static_cast<unsigned long long*>(ctx) = to;
    return 1;  // the first end is all that is asked
}

}  // namespace

std::string PatternError::Text() const {
    std::string text = what + " at byte " + std::to_string(byte);
    if (pattern > 0) text += " in pattern " + std::to_string(pattern);
    return text;
}

RegexMatcher::~RegexMatcher() {
    for (hs_database* db : m_scan) {
        if (db != nullptr) hs_free_database(db);
    }
}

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
    m->m_id = g_nextId.fetch_add(2);
    std::string joined[2];  // [fold]: every pattern, RE2's way, one alternative each
    bool high = false;
    for (size_t k = 0; k < patterns.size(); ++k) {
        const std::string& p = patterns[k];
        high = high || HasHighByte(p);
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
    // Vectorscan finds the candidate lines, unless the pattern matches every
    // line anyway or names bytes it would fold otherwise than RE2.
    if (!high && !m->m_matchesEmpty && !patterns.empty()) {
        for (int f = 0; f < 2; ++f) {
            hs_compile_error_t* fail = nullptr;
            const unsigned flags = HS_FLAG_MULTILINE | (f != 0 ? HS_FLAG_CASELESS : 0u);
            if (hs_compile(joined[f].c_str(), flags, HS_MODE_BLOCK, nullptr, &m->m_scan[f],
                           &fail) != HS_SUCCESS) {
                if (fail != nullptr) hs_free_compile_error(fail);
                m->m_scan[f] = nullptr;
            }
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

int RegexMatcher::Prefiltered(const char* p, size_t len, bool fold, size_t& at) const {
    hs_database* db = m_scan[fold ? 1 : 0];
    Scratch& s = t_scratch;
    const uint64_t owner = m_id + (fold ? 1 : 0);
    if (s.owner[0] != owner && s.owner[1] != owner) {
        if (hs_alloc_scratch(db, &s.space) != HS_SUCCESS) return -1;
        s.owner[1] = s.owner[0];
        s.owner[0] = owner;
    }
    unsigned long long to = ~0ULL;
    const hs_error_t r = hs_scan(db, p, static_cast<unsigned int>(len), 0, s.space, OnFirst, &to);
    if (r != HS_SUCCESS && r != HS_SCAN_TERMINATED) return -1;
    if (to == ~0ULL) return 0;
    at = static_cast<size_t>(to);
    return 1;
}

bool RegexMatcher::FindInBlock(const char* p, size_t len, MatchMode mode, MatchSpan& hit) const {
    const bool scan = m_scan[mode.fold ? 1 : 0] != nullptr && len <= UINT32_MAX;
    size_t pos = 0;
    while (pos <= len) {
        size_t end = 0;
        const int found = scan && pos < len ? Prefiltered(p + pos, len - pos, mode.fold, end) : -1;
        if (found == 0 || (scan && pos >= len)) return false;
        if (found < 0) {
            // RE2 over the rest of the block: no hit crosses a line feed, so the
            // first one lies in the first line that holds one.
            const RE2& re = Program(mode);
            re2::StringPiece text(p, len);
            re2::StringPiece sub[2];
            const int want = mode.word ? 2 : 1;
            if (!re.Match(text, pos, len, RE2::UNANCHORED, sub, want)) return false;
            hit.begin = static_cast<size_t>(sub[want - 1].data() - p);
            hit.end = hit.begin + sub[want - 1].size();
            return true;
        }
        // A candidate ends at pos + end; the line its last byte lies in is
        // decided (a candidate may run over line feeds: RE2's hit in a line
        // always ends in it, so no line with a hit is passed over).
        const size_t last = pos + (end > 0 ? end - 1 : 0);
        const void* lf0 = last > pos ? memrchr(p + pos, '\n', last - pos) : nullptr;
        const size_t lineStart =
            lf0 != nullptr ? static_cast<size_t>(static_cast<const char*>(lf0) - p) + 1 : pos;
        const void* lf1 = std::memchr(p + last, '\n', len - last);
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
