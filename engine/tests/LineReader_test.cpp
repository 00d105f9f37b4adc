#include "engine/LineReader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "RecordingForm.h"
#include "ScanTestSupport.h"

namespace {

struct Options {
    bool ignoreCase = false;
    bool invert = false;
    std::optional<int32_t> cancelAt = {};
};
const Options kPlain{};
const Options kV{false, true};
const Options kI{true, false};

class RecordingSink final : public ILineSink {
  public:
    RecordingSink(Transcript& out, std::optional<int32_t> cancelAt)
        : m_out(out), m_cancelAt(cancelAt) {}
    void OnReport(int32_t line, std::string_view text) override {
        m_out.rows.push_back(RowText(line, std::string(text), ++m_count));
    }
    bool OnPoll(int32_t line) override {
        m_out.polls.push_back(line);
        return m_cancelAt == line;
    }

  private:
    Transcript& m_out;
    std::optional<int32_t> m_cancelAt;
    int32_t m_count = 0;
};

enum class Path { Scan, ReadLine };

// Windows of a few pages, so that even small files are mapped in several, and
// at offsets that are not page-aligned for most read sizes.
constexpr size_t kSmallWindow = 3 * 4096 + 100;

// Reads `name` in `dir` the way the scanner does, through one of the two paths,
// with its bytes read into a buffer or mapped.
Transcript ReadThrough(Path path, const TempDir& dir, const std::string& name,
                       uint32_t recordedSize, const std::string& search, int32_t readSize,
                       const Options& opt, bool lend = true, ReadVia via = ReadVia::Buffer) {
    RecordingForm form;
    SetFlag(form.OPT_I, opt.ignoreCase);
    SetFlag(form.OPT_V, opt.invert);
    std::vector<char> lent(static_cast<size_t>(readSize));
    Transcript out;
    {
        LineReader reader(dir.Cursor(), name, recordedSize, search, readSize,
                          lend ? lent.data() : nullptr, via, kSmallWindow);
        if (path == Path::Scan) {
            RecordingSink sink(out, opt.cancelAt);
            out.lines = reader.Scan(sink);
        } else {
            char line[kLineBufSize];
            int32_t count = 0;
            for (;;) {
                if (reader.ReadLine(line, kLineLimit) == 0) {
                    EXPECT_EQ(reader.m_bReport, 0);
                    break;
                }
                ++out.lines;
                if (reader.m_bReport != 0) out.rows.push_back(RowText(out.lines, line, ++count));
                if (out.lines % 5000 == 0) {
                    out.polls.push_back(out.lines);
                    if (opt.cancelAt == out.lines) break;
                }
            }
        }
    }
    out.progress = form.ProgressPositions();
    return out;
}

Transcript Reference(const std::string& data, const std::string& search, int32_t readSize,
                     const Options& opt, uint32_t recordedSize) {
    return ReferenceScan(data, recordedSize, search, static_cast<size_t>(readSize),
                         RefOptions{opt.ignoreCase, opt.invert, opt.cancelAt});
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
    int32_t lines;
};

// Each case runs through both paths, lent buffer or not, read or mapped, at the
// worker's read size and at tiny ones that put a chunk border inside every line.
TEST(LineReader, CasesAgreeOnEveryPathAndReadSize) {
    const std::string longLine = Repeat('x', 100 * 1024) + "needle";
    // A line that starts ten bytes before the end of a 3000-byte chunk and ends
    // ten bytes into the next, with the string across the border.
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
        {"NUL: windows see past it, text stops at it",
         std::string("ab\0cd\n", 6),
         "cd",
         {},
         {"1:ab:1"},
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
    };
    for (const Case& c : cases) {
        TempDir dir;
        dir.Write("f", c.data);
        const auto size = static_cast<uint32_t>(c.data.size());
        for (int32_t readSize : {kReadSize, 3000, 7, 1}) {
            for (Path path : {Path::Scan, Path::ReadLine}) {
                for (bool lend : {true, false}) {
                    for (ReadVia via : {ReadVia::Buffer, ReadVia::Map}) {
                        SCOPED_TRACE(std::string(c.what) + ", read size " +
                                     std::to_string(readSize) +
                                     (path == Path::Scan ? ", Scan" : ", ReadLine") +
                                     (lend ? ", lent" : ", own buffer") +
                                     (via == ReadVia::Map ? ", mapped" : ", read"));
                        Transcript got =
                            ReadThrough(path, dir, "f", size, c.search, readSize, c.opt, lend, via);
                        EXPECT_EQ(got.rows, c.rows);
                        EXPECT_EQ(got.lines, c.lines);
                        EXPECT_EQ(got, Reference(c.data, c.search, readSize, c.opt, size));
                    }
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
            for (ReadVia via : {ReadVia::Buffer, ReadVia::Map}) {
                Transcript got = ReadThrough(path, dir, name, 10, "", 3000, kV, true, via);
                EXPECT_EQ(got, Transcript{});
            }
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
            for (ReadVia via : {ReadVia::Buffer, ReadVia::Map}) {
                Transcript got =
                    ReadThrough(path, dir, "f", p.size, "zz", p.readSize, kPlain, true, via);
                EXPECT_EQ(got.progress, p.progress) << p.data.size() << " bytes";
            }
        }
    }
}

// The fast paths against the window rule on generated files.
TEST(LineReader, FastPathsMatchTheWindowRuleOnRandomFiles) {
    std::mt19937 rng(20261222);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    const std::string alphabet("aAbB\n\r\0xyz", 10);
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
        const Options opt{pick(0, 1) == 1, pick(0, 3) == 0};
        const auto size = static_cast<uint32_t>(pick(0, 3) == 0 ? pick(0, 100) : int(data.size()));
        dir.Write("f", data);

        const Transcript want = Reference(data, search, readSize, opt, size);
        for (Path path : {Path::Scan, Path::ReadLine}) {
            for (ReadVia via : {ReadVia::Buffer, ReadVia::Map}) {
                ASSERT_EQ(ReadThrough(path, dir, "f", size, search, readSize, opt, true, via), want)
                    << "iteration " << iteration << ", read size " << readSize << ", search '"
                    << search << "', I " << opt.ignoreCase << ", V " << opt.invert
                    << (path == Path::Scan ? ", Scan" : ", ReadLine")
                    << (via == ReadVia::Map ? ", mapped" : ", read");
            }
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
                    for (ReadVia via : {ReadVia::Buffer, ReadVia::Map}) {
                        EXPECT_EQ(
                            ReadThrough(path, dir, "f", size, "hit", readSize, opt, true, via),
                            want)
                            << readSize << " " << cancelAt.value_or(0) << " " << invert << " "
                            << (via == ReadVia::Map ? "mapped" : "read");
                    }
                }
            }
        }
    }
}

// The file changes between the listing and the read.
TEST(LineReader, FileThatShrinksOrGrowsWhileReadEndsCleanly) {
    TempDir dir;
    std::string data;
    for (int l = 0; l < 1000; ++l) data += "line " + std::to_string(l) + "\n";
    const std::string path = dir.Path() + "/f";
    const auto size = static_cast<uint32_t>(data.size());
    RecordingForm form;

    for (ReadVia via : {ReadVia::Buffer, ReadVia::Map}) {
        SCOPED_TRACE(via == ReadVia::Map ? "mapped" : "read");
        // Shrinks to 30 bytes after the first 16-byte chunk: the bytes still
        // there. A map sees the rest of the page the file now ends in as zeros,
        // up to the fault past it, and gives up the line it was in.
        dir.Write("f", data);
        {
            LineReader reader(dir.Cursor(), "f", size, "line", 16, nullptr, via);
            ASSERT_EQ(truncate(path.c_str(), 30), 0);
            Transcript out;
            RecordingSink sink(out, {});
            EXPECT_EQ(reader.Scan(sink), via == ReadVia::Map ? 4 : 5);  // "line 0" .. "li"
            EXPECT_EQ(out.rows, (std::vector<std::string>{"1:line 0:1", "2:line 1:2", "3:line 2:3",
                                                          "4:line 3:4"}));
        }
        // Grows after the first chunk: read to the real end.
        dir.Write("f", data);
        {
            LineReader reader(dir.Cursor(), "f", size, "line", 16, nullptr, via);
            std::ofstream(path, std::ios::app) << "line more\n";
            Transcript out;
            RecordingSink sink(out, {});
            EXPECT_EQ(reader.Scan(sink), 1001);
            EXPECT_EQ(out.rows.back(), "1001:line more:1001");
        }
    }
    for (int32_t pos : form.ProgressPositions()) EXPECT_LE(pos, 100);
}

// Lines "line <n> hit" of a few MiB, to be cut short while mapped.
std::string NumberedLines(int32_t count) {
    std::string data;
    for (int32_t l = 1; l <= count; ++l) data += "line " + std::to_string(l) + " hit\n";
    return data;
}

// Every row is a whole line of the file as it was, numbered where it stood.
void ExpectGenuineRows(const Transcript& out) {
    for (size_t i = 0; i < out.rows.size(); ++i) {
        const auto l = static_cast<int32_t>(i + 1);
        ASSERT_EQ(out.rows[i], RowText(l, "line " + std::to_string(l) + " hit", l));
    }
}

// The map's pages past the new end fault; the reader takes that as the end of
// the data, on both paths, and the process goes on.
TEST(LineReader, FileCutShortUnderTheMapEndsAtItsData) {
    TempDir dir;
    const std::string data = NumberedLines(300000);  // about 5 MiB
    const std::string path = dir.Path() + "/f";
    const auto size = static_cast<uint32_t>(data.size());
    RecordingForm form;

    class CuttingSink final : public ILineSink {
      public:
        CuttingSink(Transcript& out, std::string path) : m_record(out, {}), m_path(path) {}
        void OnReport(int32_t line, std::string_view text) override {
            m_record.OnReport(line, text);
            if (line == 1000) {
                EXPECT_EQ(truncate(m_path.c_str(), 20000), 0);
            }
        }
        bool OnPoll(int32_t line) override { return m_record.OnPoll(line); }

      private:
        RecordingSink m_record;
        std::string m_path;
    };
    dir.Write("f", data);
    {
        LineReader reader(dir.Cursor(), "f", size, "hit", kReadSize, nullptr, ReadVia::Map);
        Transcript out;
        CuttingSink sink(out, path);
        const int32_t lines = reader.Scan(sink);
        EXPECT_GE(lines, 1000);
        EXPECT_LT(lines, 10000);
        EXPECT_EQ(static_cast<int32_t>(out.rows.size()), lines);
        ExpectGenuineRows(out);
        char line[kLineBufSize];
        EXPECT_EQ(reader.ReadLine(line, kLineLimit), 0);
    }
    dir.Write("f", data);
    {
        LineReader reader(dir.Cursor(), "f", size, "hit", kReadSize, nullptr, ReadVia::Map);
        char line[kLineBufSize];
        int32_t lines = 0;
        while (reader.ReadLine(line, kLineLimit) != 0) {
            ++lines;
            ASSERT_EQ(std::string(line), "line " + std::to_string(lines) + " hit");
            if (lines == 10) {
                ASSERT_EQ(truncate(path.c_str(), 100), 0);
            }
        }
        EXPECT_GE(lines, 10);
        EXPECT_LT(lines, 300);
    }
}

// Another process cuts the file at a moment of its own, over and over: the
// scan always ends, with whole, true lines.
TEST(LineReader, FileCutShortByAnotherProcessNeverEndsTheSearch) {
    TempDir dir;
    const std::string data = NumberedLines(200000);  // about 3.5 MiB
    const std::string path = dir.Path() + "/f";
    const auto size = static_cast<uint32_t>(data.size());
    RecordingForm form;
    std::mt19937 rng(99);
    for (int iteration = 0; iteration < 40; ++iteration) {
        dir.Write("f", data);
        const auto delayUs = static_cast<useconds_t>(rng() % 3000);
        const auto cutTo = static_cast<off_t>(rng() % data.size());
        LineReader reader(dir.Cursor(), "f", size, "hit", kReadSize, nullptr, ReadVia::Map);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            usleep(delayUs);
            _exit(truncate(path.c_str(), cutTo) == 0 ? 0 : 1);
        }
        Transcript out;
        RecordingSink sink(out, {});
        const int32_t lines = reader.Scan(sink);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        ASSERT_EQ(static_cast<int32_t>(out.rows.size()), lines) << "iteration " << iteration;
        ExpectGenuineRows(out);
    }
}

// The options are read live: flipping V and I in the middle of a file moves
// Scan between its block and line-by-line paths, and must neither lose nor
// repeat a line nor mix up their texts.
TEST(LineReader, OptionsChangedDuringAScanKeepLinesIntact) {
    auto text = [](int32_t l) {
        return (l % 4 == 0 ? "HIT " : l % 2 == 0 ? "hit " : "miss ") + std::to_string(l);
    };
    std::string data;
    for (int32_t l = 1; l <= 20000; ++l) data += text(l) + "\n";
    TempDir dir;
    dir.Write("f", data);

    class FlippingSink final : public ILineSink {
      public:
        FlippingSink(RecordingForm& form, std::function<std::string(int32_t)> text)
            : m_form(form), m_text(std::move(text)) {}
        void OnReport(int32_t line, std::string_view text) override {
            EXPECT_GT(line, m_last);
            m_last = line;
            EXPECT_EQ(text, m_text(line));
            if (++m_reports % 7 == 0) SetFlag(m_form.OPT_V, !Flag(m_form.OPT_V));
            if (m_reports % 11 == 0) SetFlag(m_form.OPT_I, !Flag(m_form.OPT_I));
        }
        bool OnPoll(int32_t) override { return false; }
        int32_t m_last = 0;
        int32_t m_reports = 0;

      private:
        RecordingForm& m_form;
        std::function<std::string(int32_t)> m_text;
    };
    for (int32_t readSize : {kReadSize, 100, 9}) {
        RecordingForm form;
        LineReader reader(dir.Cursor(), "f", static_cast<uint32_t>(data.size()), "hit", readSize,
                          nullptr);
        FlippingSink sink(form, text);
        EXPECT_EQ(reader.Scan(sink), 20000);
        EXPECT_GT(sink.m_reports, 1000);
    }
}

}  // namespace
