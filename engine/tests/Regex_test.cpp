#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <string>
#include <vector>

#include "ScanTestSupport.h"
#include "engine/LineReader.h"
#include "engine/RegexMatcher.h"
#include "platform/File.h"

namespace {

std::shared_ptr<const RegexMatcher> Compile(const std::vector<std::string>& patterns,
                                            bool fixed = false) {
    PatternError error;
    auto m = RegexMatcher::Compile(patterns, fixed, error);
    EXPECT_TRUE(m) << patterns.front() << ": " << error.Text();
    return m;
}

std::string Hit(const Matcher& m, const std::string& line, MatchMode mode) {
    MatchSpan hit;
    if (!m.FirstHit(line, 0, mode, hit)) return "-";
    return line.substr(hit.begin, hit.end - hit.begin) + "@" + std::to_string(hit.begin);
}

// What a line's first hit is, as grep -E (and the same tool's bytes mode)
// has it: anchors at the line's ends, whole words tried further on, ASCII
// folding, bytes as characters.
TEST(RegexMatcher, FirstHitsFollowTheLineRules) {
    const MatchMode plain{}, fold{true, false}, word{false, true}, foldWord{true, true};
    struct Case {
        const char* pattern;
        std::string line;
        MatchMode mode;
        const char* hit;
    } cases[] = {
        {"[A-Z]+_RESUME", "x PM_RESUME y", plain, "PM_RESUME@2"},
        {"(get|set)Name", "obj.setName(x)", plain, "setName@4"},
        {"^static\\s+int", "static  int f(void)", plain, "static  int@0"},
        {"^int", "static int", plain, "-"},
        {"int$", "static int", plain, "int@7"},
        {"int$", "int x", plain, "-"},
        {"", "anything", plain, "@0"},
        {"^", "", plain, "@0"},
        {"$", "abc", plain, "@3"},
        {"pm_resume", "PM_RESUME", fold, "PM_RESUME@0"},
        {"pm_resume", "PM_RESUME", plain, "-"},
        // W: the first match is inside a word, a later one is whole.
        {"foo", "foobar foo", word, "foo@7"},
        {"fo+", "foox fooo", word, "fooo@5"},
        {"a.c", "xabc abc", word, "abc@5"},
        {"ERR_SYS|PME_TURN_OFF", "x pme_turn_off", foldWord, "pme_turn_off@2"},
        {"\\<bar", "foobar bar", plain, "bar@7"},
        {"bar\\>", "barn bar", plain, "bar@5"},
        // Bytes: '.' takes one byte, a Latin-1 one or one of UTF-8's.
        {"caf.$", "caf\xe9", plain, "caf\xe9@0"},
        {"caf.$", "caf\xc3\xa9", plain, "-"},
        {"caf..$", "caf\xc3\xa9", plain, "caf\xc3\xa9@0"},
        {"\\xe9", "caf\xe9", plain, "\xe9@3"},
        // I folds ASCII only, past ASCII bytes compare as they are.
        {"CAF\xc3\x89", "caf\xc3\xa9", fold, "-"},
        {"caf\xc3\xa9", "CAF\xc3\xa9", fold, "CAF\xc3\xa9@0"},
        {"\\w+", "\xe9t\xe9", plain, "t@1"},
        // Negated classes, \s and \W take no line feed (none is in a line, but
        // a block of lines is searched at once).
        {"a[^x]b", "a-b", plain, "a-b@0"},
        {"(?P<name>x+)y", "axxy", plain, "xxy@1"},
    };
    for (const Case& c : cases) {
        auto m = Compile({c.pattern});
        ASSERT_TRUE(m);
        EXPECT_EQ(Hit(*m, c.line, c.mode), c.hit) << c.pattern << " on " << c.line;
    }
}

TEST(RegexMatcher, SeveralPatternsAndFixedStrings) {
    auto any = Compile({"foo", "b.r"});
    EXPECT_EQ(Hit(*any, "xx bar foo", {}), "bar@3");
    EXPECT_EQ(Hit(*any, "nothing", {}), "-");
    // Fixed strings are quoted: '.' is a dot.
    auto fixed = Compile({"a.c", "x+"}, true);
    EXPECT_EQ(Hit(*fixed, "abc a.c", {}), "a.c@4");
    EXPECT_EQ(Hit(*fixed, "xx+", {}), "x+@1");
    // No pattern at all (an empty -f file): nothing matches.
    PatternError error;
    auto empty = RegexMatcher::Compile({}, false, error);
    ASSERT_TRUE(empty);
    EXPECT_EQ(Hit(*empty, "abc", {}), "-");
    EXPECT_EQ(Hit(*empty, "", {}), "-");

    std::string text;
    EXPECT_TRUE(RegexMatcher::AsFixedString({"PM_RESUME"}, false, text));
    EXPECT_EQ(text, "PM_RESUME");
    EXPECT_TRUE(RegexMatcher::AsFixedString({"a\\.b\\("}, false, text));
    EXPECT_EQ(text, "a.b(");
    for (const char* p : {"a.b", "a\\w", "", "x*", "\\<x", "a|b", "^a"}) {
        EXPECT_FALSE(RegexMatcher::AsFixedString({p}, false, text)) << p;
    }
    EXPECT_FALSE(RegexMatcher::AsFixedString({"a", "b"}, false, text));
}

// The fast path: the first place where one of the literals every hit holds
// begins and lies whole, the earliest of several, folded on request; a
// pattern without such literals may hit anywhere, and a fixed string is its
// own candidate.
TEST(RegexMatcher, FirstCandidateIsTheEarliestLiteral) {
    struct Case {
        std::vector<std::string> patterns;
        std::string run;
        bool fold;
        long at;  // -1: none
    } cases[] = {
        {{"[A-Z]+_RESUME"}, "xx PM_RESUME", false, 5},
        {{"[A-Z]+_RESUME"}, "xx pm_resume", false, -1},
        {{"[A-Z]+_RESUME"}, "xx pm_resume", true, 5},
        {{"[A-Z]+_RESUME"}, "xx PM_RESU", false, -1},  // cut short: not whole in the run
        {{"LONGWORD|abc"}, "..abc..LONGWORD", false, 2},
        {{"LONGWORD|abc"}, "LONGWORD abc", false, 0},
        {{"LONGWORD|abc"}, "..LONGWORDabc", false, 2},
        {{"foo", "b.r"}, "bar", false, 0},  // b.r has no literal: anywhere
        {{"(?i)key=\\d"}, "a KEY=1", false, 2},
    };
    for (const Case& c : cases) {
        auto m = Compile(c.patterns);
        ASSERT_TRUE(m);
        const char* at = m->FirstCandidate(c.run.data(), c.run.size(), c.fold);
        EXPECT_EQ(at == nullptr ? -1 : at - c.run.data(), c.at) << c.patterns[0] << " in " << c.run;
    }
    EXPECT_EQ(Compile({"[A-Z]+_RESUME"})->CandidateLength(), 7u);
    EXPECT_EQ(Compile({"\\w+"})->CandidateLength(), 0u);
    const FixedMatcher fixed("Needle");
    const std::string run = "a NEEDLE, a Needle";
    EXPECT_EQ(fixed.FirstCandidate(run.data(), run.size(), false), run.data() + 12);
    EXPECT_EQ(fixed.FirstCandidate(run.data(), run.size(), true), run.data() + 2);
}

TEST(RegexMatcher, GroupsAndTheirNames) {
    auto m = Compile({"(?P<key>\\w+)=(\\w+)?;"});
    std::vector<MatchSpan> groups;
    const std::string line = "x key=; a=b;";
    ASSERT_TRUE(m->Groups(line, 0, {}, groups));
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(line.substr(groups[0].begin, groups[0].end - groups[0].begin), "key=;");
    EXPECT_EQ(line.substr(groups[1].begin, groups[1].end - groups[1].begin), "key");
    EXPECT_EQ(groups[2].begin, std::string::npos);
    ASSERT_TRUE(m->Groups(line, 7, {false, true}, groups));
    EXPECT_EQ(line.substr(groups[0].begin, groups[0].end - groups[0].begin), "a=b;");
    EXPECT_EQ(line.substr(groups[2].begin, groups[2].end - groups[2].begin), "b");
    const std::vector<std::string> names = m->GroupNames();
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(names[1], "key");
    EXPECT_EQ(names[2], "");

    std::vector<MatchSpan> spans;
    Compile({"o+|x*"})->Spans("foo boo", {}, spans);
    ASSERT_EQ(spans.size(), 2u);
    EXPECT_EQ(spans[1].begin, 5u);
}

TEST(RegexMatcher, BadPatternsSayWhatAndWhere) {
    struct Case {
        std::vector<std::string> patterns;
        const char* text;
    } cases[] = {
        {{"(abc|de"}, "missing ) at byte 7"},
        {{"ab)c"}, "unexpected ) at byte 3"},
        {{"[abc"}, "missing ] at byte 4"},
        {{"a**"}, "bad repetition operator at byte 2"},
        {{"x{2,1}"}, "invalid repetition count (at most 1000, nested counts multiplied) at byte 2"},
        {{"(a)\\1"}, "back-references are not supported at byte 4"},
        {{"a\\nb"}, "a line feed can never match (no line holds one) at byte 2"},
        {{"a\nb"}, "a line feed can never match (no line holds one) at byte 2"},
        {{"[\\x0A]"}, "a line feed can never match (no line holds one) at byte 2"},
        {{"ok", "b("}, "missing ) at byte 2 in pattern 2"},
        {{"\\"}, "trailing \\ at byte 1"},
        // Over the engine's budget, whatever its own words for it.
        {{"(\\w{100}){100}"}, "at byte"},
        {{"((((((((((a{50}){50}){50}){50}))))))))"}, "at byte"},
    };
    for (const Case& c : cases) {
        PatternError error;
        EXPECT_FALSE(RegexMatcher::Compile(c.patterns, false, error)) << c.patterns.back();
        EXPECT_NE(error.Text().find(c.text), std::string::npos)
            << c.patterns.back() << ": " << error.Text();
    }
    // A big pattern is only big.
    std::string big;
    for (int i = 0; big.size() < 100000; ++i) big += "w" + std::to_string(i) + "|";
    big += "end";
    PatternError error;
    auto m = RegexMatcher::Compile({big}, false, error);
    if (m) {
        EXPECT_EQ(Hit(*m, "the end", {}), "end@4");
    } else {
        EXPECT_FALSE(error.what.empty());
    }
}

// A block of lines gives the first line the matcher marks line by line,
// whether the literals every hit holds are searched first or not.
TEST(RegexMatcher, BlocksGiveTheFirstMarkedLine) {
    const std::string block =
        "x PM_RESUME\nnothing here\n<hit> and hit\nHIT A\nfoo aabc\nxxyz abc\nq.e.d\n"
        "ERR_SYS\npme_turn_off\n  LINK_REQ_RST\nstatic  int main(\nlast line";
    const std::vector<std::string> lines = [&] {
        std::vector<std::string> out;
        for (size_t at = 0; at <= block.size();) {
            size_t lf = block.find('\n', at);
            if (lf == std::string::npos) lf = block.size();
            out.push_back(block.substr(at, lf - at));
            at = lf + 1;
        }
        return out;
    }();
    for (const char* pattern :
         {"[A-Z]+_RESUME", "\\<hit\\>", "(?i)hit a", "a+bc", "x{2}yz", "q\\.e\\.d",
          "ERR_SYS|PME_TURN_OFF|LINK_REQ_RST", "^static\\s+int\\s+\\w+\\(", "(abc|xyz)+ abc",
          "line$", "nothing|^last", "ab?c", "hit\\b.*hit"}) {
        auto m = Compile({pattern});
        ASSERT_TRUE(m);
        for (MatchMode mode : {MatchMode{}, MatchMode{true, false}, MatchMode{false, true}}) {
            // Every line start, as the reader goes on after each marked line.
            size_t at = 0;
            for (const std::string& line : lines) {
                MatchSpan hit;
                std::string got = "-";
                if (m->FindInBlock(block.data() + at, block.size() - at, mode, hit)) {
                    got = std::to_string(at + hit.begin);
                }
                std::string want = "-";
                size_t from = at;
                for (size_t k = 0; k < lines.size(); ++k) {
                    const size_t start = static_cast<size_t>(&line - lines.data()) + k;
                    if (start >= lines.size()) break;
                    MatchSpan in;
                    if (m->FirstHit(lines[start], 0, mode, in)) {
                        want = std::to_string(from + in.begin);
                        break;
                    }
                    from += lines[start].size() + 1;
                }
                EXPECT_EQ(got, want)
                    << pattern << " from " << at << ", I " << mode.fold << ", W " << mode.word;
                at += line.size() + 1;
            }
        }
    }
}

// What the reader reports against the matcher asked line by line.
struct Row {
    int64_t line;
    std::string text;
    std::string snip;
    bool operator==(const Row&) const = default;
};

void PrintTo(const Row& r, std::ostream* os) {
    *os << r.line << ":" << r.text.size() << "b:" << ::testing::PrintToString(r.snip.substr(0, 40));
}

class Rows final : public ILineSink {
  public:
    bool OnReport(int64_t line, std::string_view text) override {
        rows.push_back({line, std::string(text), ""});
        return false;
    }
    bool OnReportSnip(int64_t line, std::string_view text, const LineSnip& snip) override {
        rows.push_back({line, std::string(text), std::string(snip.text)});
        return false;
    }
    bool OnPoll(int64_t) override { return false; }
    bool OnPollBytes() override { return ++bytePolls >= stopAtBytePoll; }
    std::vector<Row> rows;
    int bytePolls = 0;
    int stopAtBytePoll = 1 << 30;
};

std::vector<Row> Expected(const std::string& data, const Matcher& m, MatchMode mode, bool invert) {
    std::vector<Row> out;
    int64_t n = 0;
    for (size_t at = 0; at < data.size();) {
        size_t lf = data.find('\n', at);
        if (lf == std::string::npos) lf = data.size();
        const std::string line = data.substr(at, lf - at);
        ++n;
        MatchSpan hit;
        const bool found = m.FirstHit(line, 0, mode, hit);
        if (found != invert) {
            std::string snip;
            if (found && !invert && hit.end > kLineLimit) {
                const size_t len = hit.end - hit.begin;
                size_t before = std::min<size_t>(hit.begin, kSnipBefore);
                if (len + before > kLineLimit) before = len >= kLineLimit ? 0 : kLineLimit - len;
                snip = line.substr(hit.begin - before, kLineLimit);
            }
            out.push_back({n, line.substr(0, kLineLimit), snip});
        }
        at = lf + 1;
    }
    return out;
}

std::vector<Row> Scanned(const TempDir& dir, const std::string& data,
                         const std::shared_ptr<const RegexMatcher>& m, MatchMode mode, bool invert,
                         int32_t readSize, bool byLine) {
    dir.Write("f", data);
    TestOptions options;
    options.Set(SearchOption::IgnoreCase, mode.fold);
    options.Set(SearchOption::WholeWord, mode.word);
    options.Set(SearchOption::Invert, invert);
    const SearchString search("", m);
    LineReader reader(tx::os::File::OpenForRead(dir.Cursor(), "f"), data.size(), search, options,
                      readSize, nullptr);
    Rows sink;
    if (!byLine) {
        reader.Scan(sink);
        return sink.rows;
    }
    char line[kLineBufSize];
    int64_t n = 0;
    while (reader.ReadLine(line, kLineLimit, &sink) != 0) {
        ++n;
        if (reader.Marked() != 0) sink.rows.push_back({n, std::string(line, reader.Stored()), ""});
    }
    // ReadLine gives no snips.
    return sink.rows;
}

std::vector<Row> NoSnips(std::vector<Row> rows) {
    for (Row& r : rows) r.snip.clear();
    return rows;
}

// The reader's block step, its lines over chunk borders and its windows over
// very long lines all mark what the matcher marks in the whole line.
TEST(RegexReader, RowsAreTheMatchersOnEveryPathAndReadSize) {
    TempDir dir;
    const std::string longLine = std::string(300, 'a') + " key=1 " + std::string(100, 'b');
    std::string many;
    for (int i = 0; i < 3000; ++i) {
        many += i % 7 == 0 ? "static int f" + std::to_string(i) + "(void)\n" : "other line\n";
    }
    // A line longer than the regex window with its only hit past the first
    // window's end, across a window's edge and at the line's end.
    std::string huge(3 * kRegexWindow + 77, 'x');
    huge.replace(kRegexWindow - 3, 8, " key=22 ");
    std::string huge2(2 * kRegexWindow + 5, 'y');
    huge2 += "end key=3";
    struct Case {
        const char* what;
        std::string data;
        std::string pattern;
        MatchMode mode;
    } cases[] = {
        {"anchors", "int a\nstatic int b\n\nint\nlast int", "^int|int$", {}},
        {"empty marks every line", "a\n\nb\nlast", "", {}},
        {"only ^", "a\n\nb\n", "^", {}},
        {"no line feed at the end", "x\nfoo", "o$", {}},
        {"whole words", "key=1 akey=2\nkeys=3\n key=4", "\\bkey=\\d", {false, true}},
        {"folded", "KEY=1\nkey=2\nKeY=\n", "key=\\d", {true, false}},
        {"long line snip", longLine + "\n" + longLine, "key=\\d", {}},
        {"many lines", many, "^static\\s+int\\s+\\w+\\(", {}},
        {"literal prefilter", many, "[a-z]+ int f[0-9]*7\\(", {}},
        {"huge line", huge + "\nkey=5\n", "key=\\d+", {}},
        {"huge line end", huge2, "key=\\d$", {}},
    };
    for (const Case& c : cases) {
        auto m = Compile({c.pattern});
        ASSERT_TRUE(m);
        for (bool invert : {false, true}) {
            const std::vector<Row> want = Expected(c.data, *m, c.mode, invert);
            for (int32_t readSize : {kReadSize, 4096, 7}) {
                if (readSize == 7 && c.data.size() > 100000) continue;
                EXPECT_EQ(Scanned(dir, c.data, m, c.mode, invert, readSize, false), want)
                    << c.what << ", V " << invert << ", read " << readSize;
                EXPECT_EQ(Scanned(dir, c.data, m, c.mode, invert, readSize, true), NoSnips(want))
                    << c.what << " by line, V " << invert << ", read " << readSize;
            }
        }
    }
}

// Vouches for spans of `span` bytes as the workers of pieces do for an
// expression, truthfully: a span with no line feed, and whether one of
// `literals` (letters folded) begins in it, looking on past its end. Only every
// `every`-th span is known. Counts the reads.
class LiteralAhead final : public ILineAhead {
  public:
    LiteralAhead(const std::string& data, const std::vector<std::string>& literals, size_t span,
                 size_t every)
        : m_span(span) {
        // What each span holds, worked out once: asked at every read.
        auto lower = [](std::string t) {
            for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            return t;
        };
        const std::string folded = lower(data);
        std::vector<bool> begins((data.size() + span - 1) / span, false);
        for (const std::string& l : literals) {
            for (size_t at = folded.find(lower(l)); at != std::string::npos;
                 at = folded.find(lower(l), at + 1)) {
                begins[at / span] = true;
            }
        }
        for (size_t i = 0; i < begins.size(); ++i) {
            const size_t begin = i * span;
            const size_t end = std::min(data.size(), begin + span);
            Fact fact = Fact::Unknown;
            if (i % every == 0 && data.find('\n', begin) >= end) {
                fact = begins[i] ? Fact::Literal : Fact::NoLiteral;
            }
            m_facts.push_back({fact, end});
        }
    }

    bool Clean(uint64_t offset, uint64_t& begin, uint64_t& end, bool& noHit) override {
        const size_t i = static_cast<size_t>(offset) / m_span;
        if (i >= m_facts.size() || m_facts[i].fact == Fact::Unknown) return false;
        begin = i * m_span;
        end = m_facts[i].end;
        noHit = m_facts[i].fact == Fact::NoLiteral;
        return true;
    }
    void ReadTo(uint64_t) override { ++reads; }
    uint64_t LineFeedAt(uint64_t) override { return 0; }

    uint64_t reads = 0;  // reads past the range's end that brought no line feed

  private:
    enum class Fact { Unknown, Literal, NoLiteral };
    struct Span {
        Fact fact;
        size_t end;
    };
    size_t m_span;
    std::vector<Span> m_facts;
};

// A row with where its first hit lies.
class FactRows final : public ILineSink {
  public:
    bool OnReportLine(int64_t line, std::string_view text, const LineSnip& snip,
                      const LineFacts& facts) override {
        rows.push_back(std::to_string(line) + ": " + std::to_string(facts.bytes) + " bytes, hit " +
                       std::to_string(facts.hitAt) + "+" + std::to_string(facts.hitLength) +
                       ", text " + std::string(text.substr(0, 40)) + ", snip " +
                       std::to_string(snip.at) + " " + std::string(snip.text));
        return false;
    }
    bool OnReport(int64_t, std::string_view) override { return false; }
    bool OnPoll(int64_t) override { return false; }
    bool OnPollBytes() override { return false; }
    std::vector<std::string> rows;
};

// The last line of a range, read on past its end through spans vouched free
// of the expression's literals, gives the rows of a reader that reads every
// byte: the same hit (its place and length: the windows lie where the line's
// start puts them), text and snip, with the hit anywhere a skip could lose it.
// Where every span is known and some window holds no literal, the reader did
// pass over bytes.
TEST(RegexReader, LongLineReadOnThroughVouchedSpansGivesTheRowsOfTheWholeRead) {
    constexpr size_t kSpan = 64 << 10;
    const size_t length = 2 * kRegexWindow + kRegexWindow / 2 + 333;
    std::string filler;
    while (filler.size() < length) filler += "lore ipsum ";
    filler.resize(length);
    struct Place {
        const char* what;
        std::vector<std::pair<size_t, std::string>> puts;
        bool allRead = false;  // every window up to the hit holds a literal
    };
    const std::vector<Place> places = {
        {"no hit", {}},
        {"at the line's end", {{length - 6, "KEY=12"}}},
        {"in the middle", {{length / 2, " KEY=7 "}}},
        {"across a span's end", {{20 * kSpan - 2, "KEY=5 "}}},
        {"in the first bytes", {{100, " KEY=3 "}}},
        {"its snip past the first bytes", {{300, " KEY=4 "}}},
        {"in two windows", {{kRegexStep + 100, " KEY=8 "}}},
        {"across a window's end", {{kRegexWindow - 3, "KEY=9 "}}},
        {"literals without a hit, then one",
         {{200 << 10, "KEY=x"}, {kRegexWindow + 10, "KEY= "}, {2 * kRegexWindow, " KEY=1 "}},
         true},
        {"in a word, then a word", {{length / 3, "xKEY=5"}, {2 * length / 3, " KEY=6 "}}},
        {"in small letters", {{length / 2 + 5, " key=0 "}}},
    };
    struct Mode {
        const char* pattern;
        bool fold, word, invert;
    };
    const Mode modes[] = {
        {"KEY=\\d+", false, false, false},       {"key=\\d+", true, false, false},
        {"KEY=\\d+", false, true, false},        {"KEY=\\d+", false, false, true},
        {"KEY=[0-9a-z ]*", false, false, false},  // a hit up to a window's end
    };
    for (const Place& place : places) {
        std::string line = filler;
        for (const auto& [at, put] : place.puts) line.replace(at, put.size(), put);
        const std::string data = line + "\nshort KEY=1 line\n";
        TempDir dir;
        dir.Write("long", data);
        LiteralAhead all(data, {"key="}, kSpan, 1);
        LiteralAhead some(data, {"key="}, kSpan, 3);
        for (const Mode& mode : modes) {
            const SearchString search("", Compile({mode.pattern}));
            auto scan = [&](LiteralAhead* ahead, int32_t readSize) {
                TestOptions options;
                options.Set(SearchOption::IgnoreCase, mode.fold);
                options.Set(SearchOption::WholeWord, mode.word);
                options.Set(SearchOption::Invert, mode.invert);
                std::vector<char> lent(static_cast<size_t>(readSize));
                LineReader reader(tx::os::File::OpenForRead(dir.Cursor(), "long"), 300, search,
                                  options, readSize, lent.data(),
                                  ReadRange{0, 300, RangeEnd::InLine});
                if (ahead != nullptr) reader.SetLineAhead(ahead);
                FactRows sink;
                EXPECT_EQ(reader.Scan(sink), 1);
                return sink.rows;
            };
            const std::vector<std::string> whole = scan(nullptr, kReadSize);
            const bool marked = !whole.empty();
            for (const auto& [every, readSize] :
                 {std::pair<size_t, int32_t>{1, 4096}, {1, kReadSize}, {3, 4096}}) {
                LiteralAhead& ahead = every == 1 ? all : some;
                ahead.reads = 0;
                const std::string what =
                    std::string(place.what) + ", " + mode.pattern + " I " +
                    std::to_string(mode.fold) + " W " + std::to_string(mode.word) + " V " +
                    std::to_string(mode.invert) + ", every " + std::to_string(every) + ", read " +
                    std::to_string(readSize);
                EXPECT_EQ(scan(&ahead, readSize), whole) << what;
                if (every == 1 && !place.allRead &&
                    (place.puts.empty() || (marked && !mode.invert))) {
                    EXPECT_LT((ahead.reads + 2) * static_cast<uint64_t>(readSize), length) << what;
                }
            }
        }
    }
}

// Patterns that make a backtracking engine take exponential time end in
// about a plain scan's time: bounded loosely against the fixed string's scan
// of the same line (any backtracking would be millions of times slower).
TEST(RegexReader, PathologicalPatternsEndInLinearTime) {
    TempDir dir;
    using Clock = std::chrono::steady_clock;
    auto timed = [&](const std::string& data, const SearchString& search) {
        dir.Write("p", data);
        TestOptions options;
        const auto start = Clock::now();
        LineReader reader(tx::os::File::OpenForRead(dir.Cursor(), "p"), data.size(), search,
                          options, kReadSize, nullptr);
        Rows sink;
        reader.Scan(sink);
        return std::make_pair(Clock::now() - start, sink.rows.size());
    };
    struct Case {
        const char* pattern;
        char fill;
        size_t rows;
    } cases[] = {{"(a+)+$", 'a', 1}, {"(x|xx)+y", 'x', 0}, {"(a|aa)+b|(a*)*c", 'a', 0}};
    for (const Case& c : cases) {
        const std::string line(size_t{1} << 20, c.fill);
        const SearchString plain("zzz");
        const auto base = timed(line, plain).first;
        const SearchString search("", Compile({c.pattern}));
        const auto [took, rows] = timed(line, search);
        EXPECT_EQ(rows, c.rows) << c.pattern;
        EXPECT_LT(took, base * 2000 + std::chrono::seconds(2)) << c.pattern;
    }
}

// A cancel comes at the first byte poll inside a line of 64 MiB without a
// line feed: the scan stops there, so no single call ran over the line.
TEST(RegexReader, CancelIsSeenInsideALongLine) {
    TempDir dir;
    std::string data(size_t{64} << 20, 'w');
    for (size_t i = 5; i < data.size(); i += 6) data[i] = ' ';
    dir.Write("long", data);
    for (const char* pattern : {"\\w{5}\\s+\\w{5}\\s+\\w{6}", "(a+)+$"}) {
        const SearchString search("", Compile({pattern}));
        TestOptions options;
        LineReader reader(tx::os::File::OpenForRead(dir.Cursor(), "long"), data.size(), search,
                          options, kReadSize, nullptr);
        Rows sink;
        sink.stopAtBytePoll = 40;
        EXPECT_EQ(reader.Scan(sink), 0) << pattern;
        EXPECT_EQ(sink.bytePolls, 40) << pattern;
        EXPECT_TRUE(sink.rows.empty());
    }
}

}  // namespace
