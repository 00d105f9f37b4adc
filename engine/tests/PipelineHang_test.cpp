// Searches that must end: many rows held behind a file that is slow to come
// (a big file read in pieces), caps as small as they go, every thread count,
// cancels at any moment. Each run is under a watchdog, so a hang fails with
// what it was doing; the rows are compared with those of one thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "RecordingSink.h"
#include "WalkTestSupport.h"
#include "Watchdog.h"
#include "engine/LineReader.h"
#include "engine/Pipeline.h"
#include "engine/RegexMatcher.h"
#include "platform/DirCursor.h"

namespace {

using namespace std::chrono_literals;
using walktest::TempTree;

// Files of this size are read in pieces by several workers.
constexpr size_t kBig = size_t{16} << 20;

struct Config {
    explicit Config(std::string r, int j = 1, size_t cap = 0, size_t ahead = 0)
        : root(std::move(r)), threads(j), rowCap(cap), filesAhead(ahead) {}

    std::string root;  // searched as "root/", the subtree with SUBDIR
    int threads;
    size_t rowCap;      // 0: as shipped
    size_t filesAhead;  // 0: as shipped
    // Cancel once the sink has been asked this often (-1: never); through the
    // sink's flag, or through the outside poll that "CANCEL_SEARCH" answers.
    long cancelAt = -1;
    bool outsideCancel = false;
    // The sink writes rows out on the workers.
    bool printsRows = false;
    // An expression to search for in place of the string.
    std::shared_ptr<const RegexMatcher> regex;
    // Lines of context before and after each row.
    int64_t before = 0;
    int64_t after = 0;
    std::string context;  // for the messages: which run of a series

    std::string Describe() const {
        std::ostringstream s;
        s << context << root << " -j" << threads << " rowCap " << rowCap << " filesAhead "
          << filesAhead << " cancel at " << cancelAt << (outsideCancel ? " (outside)" : "")
          << (printsRows ? " printing" : "") << (regex ? " regex" : "") << " -B" << before << " -A"
          << after;
        return s.str();
    }
};

struct Result {
    std::vector<std::string> log;  // without rows, when they were printed
    std::vector<std::string> printed;
    bool cancelled = false;
};

Result Search(const Config& run, std::chrono::milliseconds limit) {
    RecordingSink sink;
    sink.Set(SearchOption::SubDirs, true);
    sink.printsRows = run.printsRows;
    sink.contextBefore = run.before;
    sink.contextAfter = run.after;
    std::atomic<long> asked{0};
    std::atomic<bool> cancelled{false};
    auto cancelNow = [&] {
        if (run.cancelAt < 0) return false;
        if (asked.fetch_add(1) < run.cancelAt) return false;
        cancelled = true;
        return true;
    };
    if (!run.outsideCancel) sink.cancelWhen = cancelNow;
    FakeFileSystem fs;
    watchdog::Within(
        limit,
        [&] {
            WalkParams params;
            params.dirSpec = run.root + "/";
            params.search = "hit";
            params.regex = run.regex;
            params.threads = run.threads;
            params.fs = &fs;
            const tx::os::DirCursor cwd = tx::os::DirCursor::ProcessCurrent();
            params.cwd = &cwd;
            params.readSize = kReadSize;
            if (run.rowCap > 0) params.rowCap = run.rowCap;
            if (run.filesAhead > 0) params.filesAhead = run.filesAhead;
            if (run.outsideCancel) params.cancelRequested = cancelNow;
            Pipeline(params, sink).Run();
        },
        [&] { return run.Describe(); });
    return {sink.Log(), sink.Printed(), cancelled.load()};
}

std::vector<std::string> RowsOf(const std::vector<std::string>& log) {
    std::vector<std::string> rows;
    for (const std::string& line : log) {
        if (line.rfind("row ", 0) == 0) rows.push_back(line);
    }
    return rows;
}

std::vector<std::string> WithoutRows(const std::vector<std::string>& log) {
    std::vector<std::string> rest;
    for (const std::string& line : log) {
        if (line.rfind("row ", 0) != 0) rest.push_back(line);
    }
    return rest;
}

testing::AssertionResult IsPrefix(const std::vector<std::string>& part,
                                  const std::vector<std::string>& whole) {
    for (size_t i = 0; i < part.size(); ++i) {
        if (i >= whole.size()) {
            return testing::AssertionFailure() << "row " << i << " past the end: " << part[i];
        }
        if (part[i] != whole[i]) {
            return testing::AssertionFailure()
                   << "row " << i << " is " << part[i] << ", not " << whole[i];
        }
    }
    return testing::AssertionSuccess();
}

// A file of `size` bytes whose lines are `width` bytes long; every `every`th
// line (0: none) holds the string.
std::string Lines(size_t size, size_t width, size_t every) {
    std::string data;
    data.reserve(size + width);
    for (size_t line = 1; data.size() < size; ++line) {
        const bool hit = every > 0 && line % every == 0;
        data += hit ? "hit " : "int ";
        data.append(width - 5, hit ? 'h' : 'x');
        data += '\n';
    }
    return data;
}

// Runs of short lines between lines longer than a piece, most of them with
// the string somewhere: the pieces such a line covers help its reader.
std::string LongLines(size_t size) {
    std::string data;
    for (size_t k = 0; data.size() < size; ++k) {
        data += Lines(2000, 40, 3);
        std::string line((size_t{1} << 20) + k * 277777 % (size_t{1} << 20), 'y');
        if (k % 3 != 2) line.replace(k * 524309 % (line.size() - 3), 3, "hit");
        data += line + '\n';
    }
    return data;
}

// The first file of a directory is big and is cut into pieces when it is
// opened; by then every other worker holds one of the files behind it, each
// with more rows than may be held ahead of the head. The head is the big
// file's first piece, in the queue, and nobody may wait on room while it sits
// there untaken.
TEST(PipelineHangTest, ManyRowsBehindABigFileNeverHang) {
    TempTree tree;
    tree.Write("a.big", Lines(kBig, 200, 0));
    // Rows of 250 bytes; 1,000 a file, so two files hold over the 2 MiB cap.
    for (int i = 0; i < 16; ++i) {
        tree.Write("b" + std::to_string(10 + i) + ".txt", Lines(256 << 10, 250, 1));
    }
    Config one{tree.Root()};
    const Result whole = Search(one, 60s);
    ASSERT_EQ(RowsOf(whole.log).size(), 16u * 1049u);
    for (int repeat = 0; repeat < 3; ++repeat) {
        for (int threads : {2, 3, 4}) {
            for (size_t cap : {size_t{0}, size_t{1}}) {
                for (size_t ahead : {size_t{0}, size_t{1}}) {
                    Config run{tree.Root(), threads, cap, ahead};
                    EXPECT_EQ(Search(run, 30s).log, whole.log) << run.Describe();
                }
            }
        }
    }
}

// Cancel wins from any state, waiting for room included, whether it comes
// through the sink or only through the outside poll that sleeping workers
// must make themselves; the rows kept are a prefix of those of one thread.
TEST(PipelineHangTest, CancelEndsTheSearchFromAnyState) {
    TempTree tree;
    tree.Write("a.big", Lines(kBig, 200, 997));
    for (int i = 0; i < 8; ++i) {
        tree.Write("b" + std::to_string(10 + i) + ".txt", Lines(256 << 10, 250, 2));
    }
    const std::vector<std::string> all = RowsOf(Search(Config{tree.Root()}, 60s).log);
    std::mt19937 rng(5);
    for (int round = 0; round < 24; ++round) {
        Config run{tree.Root(), 2 + round % 4, round % 2 == 0 ? size_t{1} : size_t{0}};
        run.cancelAt = static_cast<long>(rng() % 400);
        run.outsideCancel = round % 3 == 0;
        const Result got = Search(run, 30s);
        const std::vector<std::string> rows = RowsOf(got.log);
        ASSERT_LE(rows.size(), all.size()) << run.Describe();
        EXPECT_TRUE(std::equal(rows.begin(), rows.end(), all.begin())) << run.Describe();
    }
}

// The soak: many random trees, small files with few or many rows and now and
// then a big one (a link to one of three made once), each searched three times,
// the thread count going through 1 to 16 in turn, with random caps and random
// cancels, and now and then lines of context around the rows; one tree in
// four for an expression whose hits run over the long lines' windows. Without
// a cancel the transcript is that of one thread; with one, the rows are a
// prefix of its rows. TX_SOAK_SECONDS sets the time it runs for,
// TX_SOAK_TREES the most trees, TX_SOAK_SEED the seed (printed with any
// failure).
class SoakTrees {
  public:
    explicit SoakTrees(const TempTree& pool) : m_pool(pool) {
        m_pool.Write("big0", Lines(kBig + 4321, 200, 997));
        m_pool.Write("big1", Lines(kBig + 77, 120, 13));
        m_pool.Write("big2", LongLines(kBig));
    }

    // A fresh tree of 2 levels at most in `tree`; one in eight has a big file.
    void Make(const TempTree& tree, std::mt19937& rng) const {
        int big = rng() % 8 == 0 ? 1 : 0;
        Fill(tree, rng, "", 0, big);
    }

  private:
    void Fill(const TempTree& tree, std::mt19937& rng, const std::string& dir, int depth,
              int& big) const {
        const int entries = 1 + static_cast<int>(rng() % 24);
        for (int e = 0; e < entries; ++e) {
            const std::string rel = dir + "f" + std::to_string(rng() % 1000);
            if (std::filesystem::exists(tree.At(rel))) continue;
            const unsigned kind = rng() % 100;
            if (depth < 2 && kind < 8) {
                tree.Dir(rel);
                Fill(tree, rng, rel + "/", depth + 1, big);
            } else if (kind < 20 && big > 0) {
                --big;
                std::filesystem::create_hard_link(m_pool.At("big" + std::to_string(rng() % 3)),
                                                  tree.At(rel));
            } else if (kind < 30) {
                // Read live, more rows than a small cap holds.
                tree.Write(
                    rel, Lines((64 << 10) + rng() % (192 << 10), 20 + rng() % 230, 1 + rng() % 3));
            } else {
                tree.Write(rel, Lines(rng() % 4000, 10 + rng() % 60, rng() % 4));
            }
        }
    }

    const TempTree& m_pool;
};

long EnvOr(const char* name, long fallback) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0' ? std::strtol(v, nullptr, 10) : fallback;
}

TEST(PipelineHangTest, SoakRandomTreesCapsThreadsAndCancels) {
    // A time budget, the same in each preset (the sanitizers search ten to
    // thirty times slower): about 700 trees here, 20 to 70 under them.
    const long trees = EnvOr("TX_SOAK_TREES", 100000);
    const auto budget = std::chrono::seconds(EnvOr("TX_SOAK_SECONDS", 25));
    const auto start = std::chrono::steady_clock::now();
    const auto seed = static_cast<unsigned>(EnvOr("TX_SOAK_SEED", std::random_device{}()));
    std::mt19937 rng(seed);
    TempTree pool;
    const SoakTrees maker(pool);
    PatternError error;
    const std::shared_ptr<const RegexMatcher> regex =
        RegexMatcher::Compile({"y*hit"}, false, error);
    ASSERT_TRUE(regex) << error.Text();
    long runs = 0;
    long t = 0;
    for (; t < trees && std::chrono::steady_clock::now() - start < budget; ++t) {
        TempTree tree;
        maker.Make(tree, rng);
        // One tree in four has lines of context around its rows.
        const std::pair<int64_t, int64_t> contexts[] = {{1, 0}, {0, 2}, {3, 3}, {40, 40}};
        const auto [before, after] =
            rng() % 4 == 0 ? contexts[rng() % 4] : std::pair<int64_t, int64_t>{0, 0};
        Config first{tree.Root()};
        if (t % 4 == 3) first.regex = regex;
        first.before = before;
        first.after = after;
        const Result one = Search(first, 20s);
        const std::vector<std::string> oneRows = RowsOf(one.log);
        // Three runs a tree; every thread count from 1 to 16 in turn.
        for (int k = 0; k < 3; ++k) {
            Config run{tree.Root(), static_cast<int>(1 + runs % 16)};
            run.regex = first.regex;
            run.before = before;
            run.after = after;
            run.context = "seed " + std::to_string(seed) + ", tree " + std::to_string(t) + ": ";
            const size_t caps[] = {0, 1, 1 + rng() % 65536, size_t{1} << (10 + rng() % 12)};
            run.rowCap = caps[rng() % 4];
            const size_t ahead[] = {0, 1, 1 + rng() % 16};
            run.filesAhead = ahead[rng() % 3];
            // One worker writes the rows where they are handed over: nothing to spread.
            run.printsRows = run.threads > 1 && rng() % 3 == 0;
            if (rng() % 3 == 0) {
                run.cancelAt = static_cast<long>(rng() % 300);
                run.outsideCancel = rng() % 2 == 0;
            }
            const Result got = Search(run, 20s);
            ++runs;
            const std::string what = run.Describe();
            if (run.printsRows) {
                // The rows as printed, and the rest of the calls as ever.
                if (!got.cancelled) {
                    ASSERT_EQ(got.log, WithoutRows(one.log)) << what;
                    ASSERT_EQ(got.printed, one.printed) << what;
                } else {
                    ASSERT_TRUE(IsPrefix(got.printed, one.printed)) << what;
                }
                continue;
            }
            if (!got.cancelled) {
                ASSERT_EQ(got.log, one.log) << what;
                continue;
            }
            ASSERT_TRUE(IsPrefix(RowsOf(got.log), oneRows)) << what;
        }
    }
    RecordProperty("trees", static_cast<int>(t));
    RecordProperty("runs", static_cast<int>(runs));
    std::printf("soak: %ld trees, %ld runs, seed %u\n", t, runs, seed);
}

}  // namespace
