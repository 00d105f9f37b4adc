#include "engine/LineReader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <fstream>

#include "ScanTestSupport.h"
#include "platform/File.h"

namespace {

struct Options {
    bool ignoreCase = false;
    bool invert = false;
    std::optional<int32_t> cancelAt = {};
    bool word = false;
};
const Options kPlain{};
const Options kV{false, true};
const Options kI{true, false};
const Options kW{false, false, {}, true};
const Options kWV{false, true, {}, true};
const Options kWI{true, false, {}, true};

void SetFrom(TestOptions& options, const Options& opt) {
    options.Set(SearchOption::IgnoreCase, opt.ignoreCase);
    options.Set(SearchOption::Invert, opt.invert);
    options.Set(SearchOption::WholeWord, opt.word);
}

class RecordingSink : public ILineSink {
  public:
    RecordingSink(Transcript& out, std::optional<int32_t> cancelAt)
        : m_out(out), m_cancelAt(cancelAt) {}
    bool OnReport(int64_t line, std::string_view text) override {
        m_out.rows.push_back(RowText(line, std::string(text), ++m_count));
        return false;
    }
    bool OnPoll(int64_t line) override {
        m_out.polls.push_back(line);
        return m_cancelAt == line;
    }
    bool OnPollBytes() override { return false; }
    void OnProgress(int32_t pos) override { m_out.progress.push_back(pos); }

  private:
    Transcript& m_out;
    std::optional<int32_t> m_cancelAt;
    int64_t m_count = 0;
};

LineReader Open(const TempDir& dir, const std::string& name, uint64_t recordedSize,
                const SearchString& search, const LiveOptions& options, int32_t readSize,
                char* lent = nullptr) {
    return LineReader(tx::os::File::OpenForRead(dir.Cursor(), name), recordedSize, search, options,
                      readSize, lent);
}

enum class Path { Scan, ReadLine };

// Reads `name` in `dir` the way the scanner does, through one of the two paths.
Transcript ReadThrough(Path path, const TempDir& dir, const std::string& name,
                       uint32_t recordedSize, const std::string& search, int32_t readSize,
                       const Options& opt, bool lend = true) {
    TestOptions options;
    SetFrom(options, opt);
    const SearchString needle(search);
    std::vector<char> lent(static_cast<size_t>(readSize));
    Transcript out;
    {
        LineReader reader =
            Open(dir, name, recordedSize, needle, options, readSize, lend ? lent.data() : nullptr);
        RecordingSink sink(out, opt.cancelAt);
        if (path == Path::Scan) {
            out.lines = reader.Scan(sink);
        } else {
            char line[kLineBufSize];
            int64_t count = 0;
            for (;;) {
                if (reader.ReadLine(line, kLineLimit, &sink) == 0) {
                    EXPECT_EQ(reader.Marked(), 0);
                    break;
                }
                ++out.lines;
                if (reader.Marked() != 0) {
                    const std::string raw(line, reader.Stored());
                    const RefOptions ref{opt.ignoreCase, opt.invert, {}, opt.word};
                    out.rows.push_back(RowText(out.lines, ShownLine(raw, search, ref), ++count));
                }
                if (out.lines % 5000 == 0) {
                    out.polls.push_back(out.lines);
                    if (opt.cancelAt == out.lines) break;
                }
            }
        }
    }
    return out;
}

Transcript Reference(const std::string& data, const std::string& search, int32_t readSize,
                     const Options& opt, uint32_t recordedSize) {
    return ReferenceScan(data, recordedSize, search, static_cast<size_t>(readSize),
                         RefOptions{opt.ignoreCase, opt.invert, opt.cancelAt, opt.word});
}

std::string Repeat(char c, size_t n) {
    return std::string(n, c);
}

struct Case {
    const char* what;
    std::string data;
    std::string search;
    Options opt;
    std::vector<std::string> rows;
    int64_t lines;
};

// Each case runs through both paths, lent buffer or not, at the
// worker's read size and at tiny ones that put a chunk border inside every line.
TEST(LineReader, CasesAgreeOnEveryPathAndReadSize) {
    const std::string longLine = Repeat('x', 100 * 1024) + "needle";
    // A line that starts ten bytes before the end of a 3000-byte chunk and ends
    // ten bytes into the next, with the string across the border.
    const std::string kMark = " [binary line: the string at byte 1]";
    const std::string straddle = Repeat('y', 2989) + "\n" + "01234567" + "89ab" + "cdefgh\n";
    const std::vector<Case> cases = {
        {"empty file", "", "abc", kPlain, {}, 0},
        {"CR stays in the line", "abc\r\n", "abc", kPlain, {"1:abc\r:1"}, 1},
        {"window ending with the last byte",
         "xabc\nabc\n",
         "abc",
         kPlain,
         {"1:xabc:1", "2:abc:2"},
         2},
        {"last line without line feed", "a\nxabc", "abc", kPlain, {"2:xabc:1"}, 2},
        {"empty line is a line, never marked", "\nabc\n\n", "", kPlain, {"2:abc:1"}, 3},
        {"line shorter than the string", "ab\nabc\n", "abc", kPlain, {"2:abc:1"}, 2},
        {"V reports what plain leaves out",
         "abc\nxyz\n\nab\nabcabc\n",
         "abc",
         kV,
         {"2:xyz:1", "3::2", "4:ab:3"},
         5},
        {"V with empty string: empty lines only", "a\n\nb\n\n", "", kV, {"2::1", "4::2"}, 4},
        {"I folds ASCII letters", "xABCx\nAbC\n", "abc", kI, {"1:xABCx:1", "2:AbC:2"}, 2},
        {"I leaves other bytes alone",
         "\xC1"
         "BC\n@\n[\n\xE1"
         "bc\n",
         "\xE1"
         "bc`{",
         kI,
         {},
         4},
        {"I on single bytes", "@\n`\nQ\nq\n", "q", kI, {"3:Q:1", "4:q:2"}, 4},
        {"exact without I", "ABC\nabc\n", "abc", kPlain, {"2:abc:1"}, 2},
        {"NUL: windows see past it, the text stops at it and says where the hit is",
         std::string("ab\0cd\nab\0\n", 10),
         "cd",
         {},
         {"1:ab [binary line: the string at byte 4]:1"},
         2},
        {"NUL in a line V reports",
         std::string("ab\0cd\n", 6),
         "zz",
         kV,
         {"1:ab [binary line]:1"},
         1},
        {"NUL in a long binary line: the mark fits in 255 bytes",
         Repeat('b', 250) + std::string(1, '\0') + "cd\n",
         "b",
         kPlain,
         {"1:" + Repeat('b', 255 - kMark.size()) + kMark + ":1"},
         1},
        {"long line matched whole, numbered once",
         longLine + "\nneedle\n",
         "needle",
         {},
         {"1:" + Repeat('x', 255) + ":1", "2:needle:2"},
         2},
        {"line of exactly 255 bytes",
         Repeat('z', 255) + "\nz\n",
         "zz",
         {},
         {"1:" + Repeat('z', 255) + ":1"},
         2},
        {"string across a chunk border", straddle, "89ab", kPlain, {"2:0123456789abcdefgh:1"}, 2},
        {"a line feed in the string matches nothing", "a\nb\n", "a\nb", kPlain, {}, 2},
        {"... and V then reports every line", "a\nb\n", "a\nb", kV, {"1:a:1", "2:b:2"}, 2},
        {"overlapping windows", "aaab\n", "aab", kPlain, {"1:aaab:1"}, 1},
        {"W: letters, digits and _ bound no word; the line's ends and others do",
         "foo\nfoobar\nxfoo\nfoo_\n9foo\n(foo)\nfoo-x\na foo\n\xC3"
         "foo\n",
         "foo",
         kW,
         {"1:foo:1", "6:(foo):2", "7:foo-x:3", "8:a foo:4",
          "9:\xC3"
          "foo:5"},
         9},
        {"W: a later hit in the line is whole",
         "foofoo foo\nfoofoo\n",
         "foo",
         kW,
         {"1:foofoo foo:1"},
         2},
        {"W: last line without line feed", "x\nfoo", "foo", kW, {"2:foo:1"}, 2},
        {"W with V: the lines without a whole word",
         "foo\nfoox\n\n",
         "foo",
         kWV,
         {"2:foox:1", "3::2"},
         3},
        {"W with I", "FOO.\nFOOd\n", "foo", kWI, {"1:FOO.:1"}, 2},
        {"W: a string with its own edges in it",
         "a-b\nxa-b\n-a-b-\n",
         "a-b",
         kW,
         {"1:a-b:1", "3:-a-b-:2"},
         3},
        {"W: hit at a long line's end",
         longLine + "\nx needle\n",
         "needle",
         kW,
         {"2:x needle:1"},
         2},
        {"W: hit across a chunk border, word byte after it", straddle, "89ab", kW, {}, 2},
    };
    for (const Case& c : cases) {
        TempDir dir;
        dir.Write("f", c.data);
        const auto size = static_cast<uint32_t>(c.data.size());
        for (int32_t readSize : {kReadSize, 3000, 7, 1}) {
            for (Path path : {Path::Scan, Path::ReadLine}) {
                for (bool lend : {true, false}) {
                    SCOPED_TRACE(std::string(c.what) + ", read size " + std::to_string(readSize) +
                                 (path == Path::Scan ? ", Scan" : ", ReadLine") +
                                 (lend ? ", lent" : ", own buffer"));
                    Transcript got =
                        ReadThrough(path, dir, "f", size, c.search, readSize, c.opt, lend);
                    EXPECT_EQ(got.rows, c.rows);
                    EXPECT_EQ(got.lines, c.lines);
                    EXPECT_EQ(got, Reference(c.data, c.search, readSize, c.opt, size));
                }
            }
        }
    }
}

TEST(LineReader, FileThatCannotBeOpenedYieldsNoLine) {
    TempDir dir;
    ASSERT_EQ(mkdir((dir.Path() + "/sub").c_str(), 0700), 0);
    ASSERT_EQ(mkfifo((dir.Path() + "/fifo").c_str(), 0600), 0);
    for (const char* name : {"missing", "sub", "fifo"}) {
        SCOPED_TRACE(name);
        for (Path path : {Path::Scan, Path::ReadLine}) {
            Transcript got = ReadThrough(path, dir, name, 10, "", 3000, kV, true);
            EXPECT_EQ(got, Transcript{});
        }
    }
}

// A line feed at chunk index 0, 80, 160 ... moves the bar; others do not. The
// end of data counts as index 0. Percentages are truncated.
TEST(LineReader, ProgressAtEvery80thChunkIndex) {
    struct P {
        std::string data;
        uint32_t size;
        int32_t readSize;
        std::vector<int32_t> progress;
    };
    const std::vector<P> table = {
        {Repeat('x', 80) + "\n" + Repeat('x', 79) + "\n" + "x\n", 200, 3000, {40, 79}},
        {Repeat('x', 81) + "\n", 200, 3000, {}},
        {Repeat('x', 29), 100, 3000, {28}},  // 29/100*100 is just below 29
        {Repeat('x', 50), 100, 3000, {50}},
        {Repeat('x', 10) + "\n" + "x", 0, 3000, {100}},  // recorded empty, then grew
        {Repeat('x', 300), 100, 3000, {100}},            // grew past its recorded size
        {"ab\n"
         "\n",
         10,
         3,
         {20}},  // line feed at index 0 of chunk 2
    };
    for (const P& p : table) {
        TempDir dir;
        dir.Write("f", p.data);
        for (Path path : {Path::Scan, Path::ReadLine}) {
            Transcript got = ReadThrough(path, dir, "f", p.size, "zz", p.readSize, kPlain, true);
            EXPECT_EQ(got.progress, p.progress) << p.data.size() << " bytes";
        }
    }
}

// The fast paths against the window rule on generated files.
TEST(LineReader, FastPathsMatchTheWindowRuleOnRandomFiles) {
    std::mt19937 rng(20261222);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    const std::string alphabet("aAbB\n\r\0xyz _", 12);
    auto randomByte = [&]() -> char {
        const int kind = pick(0, 9);
        if (kind < 7) return alphabet[static_cast<size_t>(pick(0, int(alphabet.size()) - 1))];
        return static_cast<char>(pick(0, 255));
    };

    TempDir dir;
    for (int iteration = 0; iteration < 400; ++iteration) {
        const int32_t readSize =
            std::vector<int32_t>{1, 2, 3, 7, 16, 80, 255, 256, 3000, kReadSize}[size_t(pick(0, 9))];
        // Lines of random lengths, some around 255 and around the read size.
        std::string data;
        const int lines = pick(0, 60);
        for (int l = 0; l < lines; ++l) {
            int len = pick(0, 12);
            const int shape = pick(0, 9);
            if (shape == 0) len = 255 + pick(-2, 2);
            if (shape == 1) len = readSize + pick(-2, 2);
            if (shape == 2) len = pick(256, 5000);
            for (int k = 0; k < len; ++k) data.push_back(randomByte());
            if (pick(0, 5) != 0) data.push_back('\n');
        }
        std::string search;
        const int searchLen = pick(0, 5) == 0 ? 0 : pick(1, 6);
        for (int k = 0; k < searchLen; ++k) {
            search.push_back(pick(0, 20) == 0 ? randomByte() : "aAbBx"[pick(0, 4)]);
        }
        const Options opt{pick(0, 1) == 1, pick(0, 3) == 0, {}, pick(0, 2) == 0};
        const auto size = static_cast<uint32_t>(pick(0, 3) == 0 ? pick(0, 100) : int(data.size()));
        dir.Write("f", data);

        const Transcript want = Reference(data, search, readSize, opt, size);
        for (Path path : {Path::Scan, Path::ReadLine}) {
            ASSERT_EQ(ReadThrough(path, dir, "f", size, search, readSize, opt, true), want)
                << "iteration " << iteration << ", read size " << readSize << ", search '" << search
                << "', I " << opt.ignoreCase << ", V " << opt.invert << ", W " << opt.word
                << (path == Path::Scan ? ", Scan" : ", ReadLine");
        }
    }
}

// Many short lines: cancel points fall every 5000 lines, between hits and on
// them, and a cancel stops right after its line.
TEST(LineReader, CancelPointsMatchTheWindowRule) {
    std::mt19937 rng(7);
    std::string data;
    for (int l = 0; l < 23456; ++l) {
        data += (rng() % 97 == 0) ? "hit" : (rng() % 3 == 0 ? "" : "ab");
        data += '\n';
    }
    data += "hit";
    TempDir dir;
    dir.Write("f", data);
    const auto size = static_cast<uint32_t>(data.size());
    for (int32_t readSize : {kReadSize, 3000, 13}) {
        for (std::optional<int32_t> cancelAt : {std::optional<int32_t>{}, {5000}, {20000}}) {
            for (bool invert : {false, true}) {
                const Options opt{false, invert, cancelAt};
                const Transcript want = Reference(data, "hit", readSize, opt, size);
                EXPECT_EQ(want.polls.back(), cancelAt.value_or(20000));
                for (Path path : {Path::Scan, Path::ReadLine}) {
                    EXPECT_EQ(ReadThrough(path, dir, "f", size, "hit", readSize, opt, true), want)
                        << readSize << " " << cancelAt.value_or(0) << " " << invert;
                }
            }
        }
    }
}

// The file changes between the listing and the read: the bytes still there are read, the last
// unfinished line included, and a file that grew is read to its new end.
TEST(LineReader, FileThatShrinksOrGrowsWhileReadEndsCleanly) {
    TempDir dir;
    std::string data;
    for (int l = 0; l < 1000; ++l) data += "line " + std::to_string(l) + "\n";
    const std::string path = dir.Path() + "/f";
    const auto size = static_cast<uint32_t>(data.size());
    TestOptions options;
    const SearchString li("li");

    // Shrinks to 30 bytes after the first 16-byte chunk.
    dir.Write("f", data);
    {
        LineReader reader = Open(dir, "f", size, li, options, 16);
        ASSERT_EQ(truncate(path.c_str(), 30), 0);
        Transcript out;
        RecordingSink sink(out, {});
        EXPECT_EQ(reader.Scan(sink), 5);
        EXPECT_EQ(out.rows, (std::vector<std::string>{"1:line 0:1", "2:line 1:2", "3:line 2:3",
                                                      "4:line 3:4", "5:li:5"}));
    }
    dir.Write("f", data);
    {
        LineReader reader = Open(dir, "f", size, li, options, 16);
        std::ofstream(path, std::ios::app) << "line more\n";
        Transcript out;
        RecordingSink sink(out, {});
        EXPECT_EQ(reader.Scan(sink), 1001);
        EXPECT_EQ(out.rows.back(), "1001:line more:1001");
        for (int32_t pos : out.progress) EXPECT_LE(pos, 100);
    }
}

// Neither an endless line nor a huge file without line feeds holds a cancel
// off: the scan asks its sink after every few MiB and every read that brings
// no line feed, and stops at the first poll that says so.
TEST(LineReader, CancelIsPolledInsideALineWithoutEnd) {
    TempDir dir;
    TestOptions options;
    const SearchString needle("needle");

    class StopSink final : public ILineSink {
      public:
        explicit StopSink(int stopAt) : m_stopAt(stopAt) {}
        bool OnReport(int64_t, std::string_view) override { return false; }
        bool OnPoll(int64_t) override { return false; }
        bool OnPollBytes() override { return ++m_polls >= m_stopAt; }
        int m_polls = 0;

      private:
        int m_stopAt;
    };

    // A file that keeps growing while it is read, as a generator behind a size
    // of 0 does: each poll adds to it before the scan could reach its end, so
    // without polls inside the line the scan would never return.
    class GrowingSink final : public ILineSink {
      public:
        GrowingSink(const std::string& path, int stopAt)
            : m_out(path, std::ios::binary | std::ios::app), m_stopAt(stopAt) {}
        bool OnReport(int64_t, std::string_view) override { return false; }
        bool OnPoll(int64_t) override { return false; }
        bool OnPollBytes() override {
            if (++m_polls >= m_stopAt) return true;
            m_out.write(m_block.data(), static_cast<std::streamsize>(m_block.size()));
            m_out.flush();
            return false;
        }
        int m_polls = 0;

      private:
        std::ofstream m_out;
        int m_stopAt;
        std::string m_block = std::string(size_t{8} << 20, 'x');
    };
    for (int32_t readSize : {kReadSize, 4096}) {
        for (int stopAt : {1, 5}) {
            dir.Write("grows", std::string(size_t{1} << 20, 'x'));
            LineReader reader = Open(dir, "grows", 0, needle, options, readSize);
            GrowingSink sink(dir.Path() + "/grows", stopAt);
            EXPECT_EQ(reader.Scan(sink), 0);
            EXPECT_EQ(sink.m_polls, stopAt);
        }
    }

    // A sparse 3 GiB file of zero bytes, and an inverted search, read line by
    // line.
    const std::string zeros = dir.Path() + "/zeros";
    const int fd = ::open(zeros.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, off_t{3} << 30), 0);
    ::close(fd);
    for (bool invert : {false, true}) {
        options.Set(SearchOption::Invert, invert);
        LineReader reader = Open(dir, "zeros", uint64_t{3} << 30, needle, options, kReadSize);
        StopSink sink(2);
        EXPECT_EQ(reader.Scan(sink), 0);
        EXPECT_EQ(sink.m_polls, 2);
    }
}

// Every letter folds under I, in the file and in the search string, through
// the block search and the line-by-line path; nothing else folds, and
// without I nothing does.
TEST(LineReader, EveryLetterFoldsUnderIAndNothingElse) {
    TempDir dir;
    std::string data;
    for (char up = 'A'; up <= 'Z'; ++up) {
        data += std::string("k") + up + "q\n" + "k" + static_cast<char>(up + 32) + "q\n";
    }
    data += "k@q\nk`q\nk[q\nk{q\n";
    dir.Write("f", data);
    for (char up = 'A'; up <= 'Z'; ++up) {
        for (const std::string& search :
             {std::string("k") + up + "q", std::string("K") + static_cast<char>(up + 32) + "Q"}) {
            const SearchString needle(search);
            for (bool ignoreCase : {false, true}) {
                TestOptions options;
                options.Set(SearchOption::IgnoreCase, ignoreCase);
                for (int32_t readSize : {kReadSize, 5}) {
                    LineReader reader = Open(dir, "f", data.size(), needle, options, readSize);
                    Transcript out;
                    RecordingSink sink(out, {});
                    reader.Scan(sink);
                    const int64_t upper = 2 * (up - 'A') + 1;
                    std::vector<std::string> want;
                    if (ignoreCase) {
                        want = {RowText(upper, std::string("k") + up + "q", 1),
                                RowText(upper + 1,
                                        std::string("k") + static_cast<char>(up + 32) + "q", 2)};
                    } else if (search[0] == 'k') {
                        want = {RowText(upper, search, 1)};
                    }
                    EXPECT_EQ(out.rows, want) << search << " I=" << ignoreCase;
                }
            }
        }
    }
    TestOptions fold;
    fold.Set(SearchOption::IgnoreCase, true);
    for (const char* search : {"k@q", "k[q"}) {
        const SearchString needle(search);
        LineReader reader = Open(dir, "f", data.size(), needle, fold, kReadSize);
        Transcript out;
        RecordingSink sink(out, {});
        reader.Scan(sink);
        EXPECT_EQ(out.rows.size(), 1u) << search;
    }
}

// Line numbers past 2^31 neither wrap nor overflow, through both paths.
TEST(LineReader, LineNumbersPast2To31) {
    TempDir dir;
    dir.Write("f", "\n\nneedle\nx\n");
    TestOptions options;
    const SearchString needle("needle");
    const int64_t before = 2200000000;
    {
        LineReader reader = Open(dir, "f", 11, needle, options, kReadSize);
        reader.StartAfterLine(before);
        Transcript out;
        RecordingSink sink(out, {});
        EXPECT_EQ(reader.Scan(sink), before + 4);
        EXPECT_EQ(out.rows, std::vector<std::string>{"2200000003:needle:1"});
    }
    {
        LineReader reader = Open(dir, "f", 11, needle, options, kReadSize);
        // The cancel point after line 2200000000 + 5000 - (before % 5000) lies
        // beyond this file; none is passed.
        reader.StartAfterLine(before + 4999);
        Transcript out;
        RecordingSink sink(out, {});
        reader.Scan(sink);
        EXPECT_EQ(out.polls, std::vector<int64_t>{before + 5000});
    }
}

// The options are read live: flipping V and I in the middle of a file moves
// Scan between its block and line-by-line paths, and must neither lose nor
// repeat a line nor mix up their texts.
TEST(LineReader, OptionsChangedDuringAScanKeepLinesIntact) {
    auto text = [](int64_t l) {
        return (l % 4 == 0 ? "HIT " : l % 2 == 0 ? "hit " : "miss ") + std::to_string(l);
    };
    std::string data;
    for (int32_t l = 1; l <= 20000; ++l) data += text(l) + "\n";
    TempDir dir;
    dir.Write("f", data);

    class FlippingSink final : public ILineSink {
      public:
        FlippingSink(TestOptions& options, std::function<std::string(int64_t)> text)
            : m_options(options), m_text(std::move(text)) {}
        bool OnReport(int64_t line, std::string_view text) override {
            EXPECT_GT(line, m_last);
            m_last = line;
            EXPECT_EQ(text, m_text(line));
            if (++m_reports % 7 == 0) Flip(SearchOption::Invert);
            if (m_reports % 11 == 0) Flip(SearchOption::IgnoreCase);
            return false;
        }
        bool OnPoll(int64_t) override { return false; }
        bool OnPollBytes() override { return false; }
        int64_t m_last = 0;
        int32_t m_reports = 0;

      private:
        void Flip(SearchOption o) { m_options.Set(o, !m_options.Option(o)); }
        TestOptions& m_options;
        std::function<std::string(int64_t)> m_text;
    };
    const SearchString hit("hit");
    for (int32_t readSize : {kReadSize, 100, 9}) {
        TestOptions options;
        LineReader reader = Open(dir, "f", data.size(), hit, options, readSize);
        FlippingSink sink(options, text);
        EXPECT_EQ(reader.Scan(sink), 20000);
        EXPECT_GT(sink.m_reports, 1000);
    }
}

}  // namespace

namespace {

// A reported row with the bytes around its first hit, as a list shows a long line.
struct SnipRow {
    int64_t line;
    std::string text;
    uint64_t at;
    std::string snip;
    bool more;
    bool operator==(const SnipRow&) const = default;
};

std::ostream& operator<<(std::ostream& os, const SnipRow& r) {
    return os << r.line << " text " << r.text.size() << "B at " << r.at << " snip '" << r.snip
              << "' more " << r.more;
}

class SnipSink final : public ILineSink {
  public:
    bool OnReport(int64_t, std::string_view) override {
        ADD_FAILURE() << "the reader reports through OnReportSnip";
        return false;
    }
    bool OnReportSnip(int64_t line, std::string_view text, const LineSnip& snip) override {
        rows.push_back({line, std::string(text), snip.at, std::string(snip.text), snip.more});
        return false;
    }
    bool OnPoll(int64_t) override { return false; }
    bool OnPollBytes() override { return false; }
    std::vector<SnipRow> rows;
};

// The rule written plainly: the first window that matches (whole word: with no
// word byte beside it in the line); when it ends past byte 255, up to
// kSnipBefore bytes before it, then 255 bytes in all.
std::vector<SnipRow> ReferenceSnips(const std::string& data, const std::string& search,
                                    const Options& opt) {
    auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
    auto word = [](unsigned char c) { return std::isalnum(c) != 0 || c == '_'; };
    std::vector<SnipRow> out;
    const size_t n = search.size();
    int64_t number = 0;
    for (size_t from = 0; from < data.size();) {
        size_t lf = data.find('\n', from);
        if (lf == std::string::npos) lf = data.size();
        const std::string line = data.substr(from, lf - from);
        from = lf + 1;
        ++number;
        size_t hit = std::string::npos;
        for (size_t h = 0; h + n <= line.size() && hit == std::string::npos; ++h) {
            bool equal = true;
            for (size_t k = 0; k < n && equal; ++k) {
                const auto a = static_cast<unsigned char>(line[h + k]);
                const auto b = static_cast<unsigned char>(search[k]);
                equal = opt.ignoreCase ? lower(a) == lower(b) : a == b;
            }
            if (equal && opt.word) {
                equal = (h == 0 || !word(static_cast<unsigned char>(line[h - 1]))) &&
                        (h + n == line.size() || !word(static_cast<unsigned char>(line[h + n])));
            }
            if (equal) hit = h;
        }
        const bool found = hit != std::string::npos;
        if (found == opt.invert) continue;
        SnipRow row{number, line.substr(0, 255), 0, "", false};
        const size_t nul = row.text.find('\0');
        if (nul != std::string::npos) {
            // A binary line (the cases have its hit past its first bytes): its
            // text says so, and it has no snip.
            row.text = line.substr(0, nul) + " [binary line]";
        } else if (found && hit + n > 255) {
            size_t before = std::min<size_t>(hit, kSnipBefore);
            if (n + before > 255) before = n >= 255 ? 0 : 255 - n;
            row.at = hit - before;
            row.snip = line.substr(row.at, 255);
            row.more = row.at + row.snip.size() < line.size();
        }
        out.push_back(row);
    }
    return out;
}

// Lines many chunks long with the first hit near, across and far past chunk
// borders: the row keeps the first 255 bytes and, beside
// them, the bytes around that hit.
TEST(LineReader, LongLinesKeepTheBytesAroundTheirFirstHit) {
    const std::string search = "needle";
    const size_t n = search.size();
    std::mt19937 rng(20261225);
    for (const int32_t readSize : {3000, kReadSize}) {
        const size_t chunk = static_cast<size_t>(readSize);
        // Each line with its line feed three chunks long, so that places in a
        // line are places in a chunk: a hit across a border, a snip across
        // one, the bytes before a hit in the chunk before.
        const size_t length = 3 * chunk - 1;
        std::vector<size_t> places = {
            200,       252,        300,           chunk - 200, chunk - 2,       chunk - n / 2,
            chunk + 5, chunk + 50, 2 * chunk + 5, length - n,  length - n - 100};
        for (int k = 0; k < 6; ++k) {
            places.push_back(std::uniform_int_distribution<size_t>(256, length - n)(rng));
        }
        // Words of four letters and a space: whole-word hits have room.
        std::string filler;
        while (filler.size() < length) filler += "lore ";
        filler.resize(length);
        std::string data;
        // Each place twice: once as the first hit, once after a part of a word
        // that only the plain test takes; in capitals every other line.
        const size_t count = places.size();
        for (size_t k = 0; k < count; ++k) places.push_back(places[k]);
        for (size_t k = 0; k < places.size(); ++k) {
            const size_t at = places[k];
            std::string line = filler;
            if (k >= count && at >= 40) line.replace(at - 40, n + 1, "needlex");
            const bool upper = k % 2 == 1;
            line.replace(at, n, upper ? "NEEDLE" : search);
            if (at > 0) line[at - 1] = ' ';
            if (at + n < line.size()) line[at + n] = ' ';
            data += line + "\n";
        }
        data += filler + "\n";          // no hit: only V reports it, with no snip
        data += "short needle line\n";  // a hit in the text: no snip
        data += std::string("bin\0ary ", 8) + filler + " needle\n";  // binary: no snip
        data += filler + "tail needle";  // the last line, with no line feed
        TempDir dir;
        dir.Write("long", data);
        for (const Options& opt : {kPlain, kI, kW, kWI, kV}) {
            const std::vector<SnipRow> want = ReferenceSnips(data, search, opt);
            const auto snips = std::count_if(want.begin(), want.end(),
                                             [](const SnipRow& r) { return !r.snip.empty(); });
            EXPECT_GE(snips, opt.invert ? 0 : 8);
            TestOptions options;
            SetFrom(options, opt);
            const SearchString needle(search);
            LineReader reader =
                Open(dir, "long", static_cast<uint32_t>(data.size()), needle, options, readSize);
            SnipSink sink;
            reader.Scan(sink);
            EXPECT_EQ(sink.rows, want) << "read size " << readSize << ", I " << opt.ignoreCase
                                       << ", W " << opt.word << ", V " << opt.invert;
        }
    }
}

// Vouches for spans of `span` bytes as the workers of pieces do, truthfully:
// a span with no line feed, and whether it holds the search string, folded,
// wholly inside. Only every `every`-th span is known.
class VouchingAhead final : public ILineAhead {
  public:
    VouchingAhead(const std::string& data, const std::string& search, size_t span, size_t every)
        : m_data(data), m_search(search), m_span(span), m_every(every) {}

    bool Clean(uint64_t offset, uint64_t& begin, uint64_t& end, bool& noHit) override {
        if (m_last != 0) step = std::max(step, offset - m_last);
        m_last = offset;
        const size_t i = static_cast<size_t>(offset) / m_span;
        if (i % m_every != 0 || i * m_span >= m_data.size()) return false;
        begin = i * m_span;
        end = std::min(m_data.size(), (i + 1) * m_span);
        const std::string bytes = m_data.substr(begin, end - begin);
        if (bytes.find('\n') != std::string::npos) return false;
        auto lower = [](std::string s) {
            for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            return s;
        };
        noHit = lower(bytes).find(lower(m_search)) == std::string::npos;
        return true;
    }
    void ReadTo(uint64_t) override {}
    uint64_t LineFeedAt(uint64_t) override { return std::exchange(extendTo, 0); }

    uint64_t extendTo = 0;  // the first line feed's answer
    uint64_t step = 0;      // the longest step between two places asked about

  private:
    const std::string& m_data;
    std::string m_search;
    size_t m_span;
    size_t m_every;
    uint64_t m_last = 0;
};

// The last line of a range read on past its end through spans vouched for
// (all, every second, every third), with the string placed where a skip could
// lose it or its bytes: inside a span, across a span's start or end, in the
// line's first bytes, just after the point a skip goes on from, with a word
// byte beside it, in capitals. The rows, texts and snips are those of the
// plain rule; where every span is known the reader did pass over some.
TEST(LineReader, LineReadOnThroughVouchedSpansGivesTheRowsOfTheWholeRead) {
    const std::string search = "needle";
    const size_t n = search.size();
    constexpr size_t kSpan = 1024;
    constexpr size_t kLength = 40 * kSpan + 333;
    std::string filler;
    while (filler.size() < kLength) filler += "lore ";
    filler.resize(kLength);
    const size_t e = 20 * kSpan;  // a span's end
    // After a first skip the reads go on from just past each span's start,
    // n + 1 bytes in (read size 255 and every second span known: 3 bytes in), and
    // skip to kSnipBefore + n + 2 bytes before its end.
    const size_t b = 10 * kSpan;  // a span passed over
    struct Place {
        const char* what;
        std::vector<std::pair<size_t, std::string>> puts;
    };
    const std::vector<Place> places = {
        {"no hit", {}},
        {"inside a span", {{17 * kSpan + 500, " needle "}}},
        {"across a span's end", {{e - 3, " needle "}}},
        {"across a span's start", {{e - n + 2, "needle"}}},
        {"across a span's start, read up to just inside it", {{e - 2, "needle"}}},
        {"in the first bytes", {{100, " needle "}}},
        {"its snip past the first bytes", {{300, " needle "}}},
        {"just after the skip point", {{e - n + 1, "needle"}}},
        {"a word byte before it", {{e - n, "xneedle "}}},
        {"a word byte after it", {{e - 1, " needlex"}}},
        {"in capitals", {{30 * kSpan + 7, " NEEDLE "}}},
        {"a part of a word, then a word", {{e - n, "xneedle"}, {33 * kSpan - 2, " needle "}}},
        {"its two halves on both sides of a skip", {{b + 2, "needl"}, {b + 1000, "e"}}},
    };
    for (const Place& place : places) {
        std::string line = filler;
        for (const auto& [at, put] : place.puts) line.replace(at, put.size(), put);
        const std::string data = line + "\nshort needle line\n";
        TempDir dir;
        dir.Write("long", data);
        for (const Options& opt : {kPlain, kI, kW, kWI, kV}) {
            const std::vector<SnipRow> all = ReferenceSnips(data, search, opt);
            std::vector<SnipRow> want;
            for (const SnipRow& r : all) {
                if (r.line == 1) want.push_back(r);
            }
            for (const auto& [every, readSize] :
                 {std::pair<size_t, int32_t>{1, 256}, {2, 256}, {3, 256}, {1, 255}, {2, 255}}) {
                TestOptions options;
                SetFrom(options, opt);
                const SearchString needle(search);
                VouchingAhead ahead(data, search, kSpan, every);
                std::vector<char> lent(static_cast<size_t>(readSize));
                LineReader reader(tx::os::File::OpenForRead(dir.Cursor(), "long"), 300, needle,
                                  options, readSize, lent.data(),
                                  ReadRange{0, 300, RangeEnd::InLine});
                reader.SetLineAhead(&ahead);
                SnipSink sink;
                EXPECT_EQ(reader.Scan(sink), 1);
                const std::string what =
                    std::string(place.what) + ", I " + std::to_string(opt.ignoreCase) + ", W " +
                    std::to_string(opt.word) + ", V " + std::to_string(opt.invert) + ", every " +
                    std::to_string(every) + " span, read size " + std::to_string(readSize);
                EXPECT_EQ(sink.rows, want) << what;
                if (every == 1) {
                    EXPECT_GT(ahead.step, static_cast<uint64_t>(readSize)) << what;
                }
            }
        }
    }
}

// The same on random lines made of the string's own letters, so that parts
// of it lie everywhere (across every gap a skip could leave), at read sizes
// that put the reads at every place in a span.
TEST(LineReader, RandomLinesReadOnThroughVouchedSpansGiveTheRowsOfTheWholeRead) {
    const std::string search = "needle";
    constexpr size_t kSpan = 512;
    std::mt19937 rng(14);
    const std::string letters = "needl x_NE";
    for (int round = 0; round < 120; ++round) {
        const size_t length = kSpan * (4 + rng() % 12) + rng() % kSpan;
        std::string line;
        for (size_t k = 0; k < length; ++k) line += letters[rng() % letters.size()];
        // A few clean spans in a row: those are what a skip passes over.
        for (size_t k = 0; k < length / (3 * kSpan); ++k) {
            const size_t at = rng() % (length - kSpan);
            line.replace(at, kSpan, std::string(kSpan, 'z'));
        }
        const std::string data = line + "\nend\n";
        TempDir dir;
        dir.Write("r", data);
        const auto readSize = static_cast<int32_t>(64 + rng() % 600);
        const uint64_t end = 1 + rng() % 400;
        for (const Options& opt : {kPlain, kI, kW, kWI, kV}) {
            std::vector<SnipRow> want = ReferenceSnips(data, search, opt);
            if (!want.empty() && want.back().line == 2) want.pop_back();
            for (size_t every : {1, 2}) {
                TestOptions options;
                SetFrom(options, opt);
                const SearchString needle(search);
                VouchingAhead ahead(data, search, kSpan, every);
                std::vector<char> lent(static_cast<size_t>(readSize));
                LineReader reader(tx::os::File::OpenForRead(dir.Cursor(), "r"), end, needle,
                                  options, readSize, lent.data(),
                                  ReadRange{0, end, RangeEnd::InLine});
                reader.SetLineAhead(&ahead);
                SnipSink sink;
                reader.Scan(sink);
                ASSERT_EQ(sink.rows, want)
                    << "round " << round << ", read size " << readSize << ", I " << opt.ignoreCase
                    << ", W " << opt.word << ", V " << opt.invert << ", every " << every;
            }
        }
    }
}

// The line's end found, the range may go on with the lines after it (their
// piece's worker left them to this reader): they are read as if the range had
// ended there, the last again on to its line feed, through vouched spans too.
TEST(LineReader, RangeGoesOnPastTheLineEndWhenTold) {
    const std::string search = "needle";
    std::string data = std::string(5000, 'a') + "\n";
    for (int k = 0; k < 50; ++k) data += k % 7 == 0 ? "a needle line\n" : "plain line\n";
    const uint64_t extendTo = data.size() - 20;  // inside the short lines
    data += std::string(3000, 'b') + " needle " + std::string(6000, 'c') + "\nlast needle\n";
    TempDir dir;
    dir.Write("f", data);
    const size_t through = data.find('\n', extendTo - 1) + 1;
    const size_t past = data.find("\nlast") + 1;
    for (const Options& opt : {kPlain, kV, kW}) {
        // Not at all; into the short lines; into the long line, read on to its end.
        for (uint64_t to : {uint64_t{0}, extendTo, uint64_t{past - 100}}) {
            const size_t upTo = to == 0 ? 5001 : to == extendTo ? through : past;
            const std::vector<SnipRow> want = ReferenceSnips(data.substr(0, upTo), search, opt);
            TestOptions options;
            options.Set(SearchOption::Invert, opt.invert);
            options.Set(SearchOption::WholeWord, opt.word);
            const SearchString needle(search);
            VouchingAhead ahead(data, search, 512, 1);
            ahead.extendTo = to;
            std::vector<char> lent(256);
            LineReader reader(tx::os::File::OpenForRead(dir.Cursor(), "f"), 300, needle, options,
                              256, lent.data(), ReadRange{0, 300, RangeEnd::InLine});
            reader.SetLineAhead(&ahead);
            SnipSink sink;
            reader.Scan(sink);
            EXPECT_EQ(sink.rows, want) << "to " << to << ", V " << opt.invert << ", W " << opt.word;
        }
    }
}

}  // namespace
