#pragma once
// What engine tests hand a search: a sink that writes down every call as one
// line of text, options a test sets, and a cancel the test decides; a file
// system that records what was asked of it and fails chosen calls; a clock
// that says what the test tells it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine/NameFilter.h"
#include "engine/SearchSink.h"
#include "platform/Clock.h"
#include "platform/FileSystem.h"
#include "platform/LastError.h"

class RecordingSink : public SearchSink {
  public:
    void Set(SearchOption option, bool on) {
        m_flags[static_cast<int>(option)].store(on, std::memory_order_relaxed);
    }
    bool Option(SearchOption option) const override {
        return m_flags[static_cast<int>(option)].load(std::memory_order_relaxed);
    }

    // Asked on any worker, by several at once: keep it thread-safe.
    std::function<bool()> cancelWhen;
    bool ShouldCancel() override { return cancelWhen && cancelWhen(); }
    bool stopAtFirstRow = false;
    bool StopAtFirstRow() const override { return stopAtFirstRow; }
    bool countsOnly = false;
    bool CountsOnly() const override { return countsOnly; }
    // Lines of context before and after each row's line.
    int64_t contextBefore = 0;
    int64_t contextAfter = 0;
    int64_t ContextBefore() const override { return contextBefore; }
    int64_t ContextAfter() const override { return contextAfter; }
    // Rows carry their lines' hashes; every row's facts are kept (Facts()).
    bool lineHashes = false;
    bool LineHashes() const override { return lineHashes; }
    const WalkFilter* walking = nullptr;
    const WalkFilter* Walking() const override { return walking; }
    // Called with each box before it is answered (on the search's thread).
    std::function<void(const std::string&)> onBox;
    // Called with each row before it is kept.
    std::function<void()> onRow;

    void BeginSearch() override { Record("begin search"); }
    void Status(std::string text) override { Record("status " + text); }
    void ProgressRange(int32_t lower, int32_t upper) override {
        Record("range " + std::to_string(lower) + "-" + std::to_string(upper));
    }
    void Progress(int32_t pos) override {
        const Call call(*this);
        m_progress.push_back(pos);
    }
    // Rows written out on the workers, as a front end that prints them does
    // (ReportData::PrintRows): "path:line:text", a piece's numbers completed
    // when they are handed over. They go to Printed(), not to the log;
    // without this, every row goes to both.
    bool printsRows = false;
    bool PrintsRows() const override { return printsRows; }
    struct PrintedText : PrintedRows {
        std::string path;
        bool linesKnown = true;
        std::vector<std::pair<int64_t, std::string>> rows;
        size_t Bytes() const override {
            size_t bytes = path.capacity() + rows.capacity() * sizeof(rows[0]);
            for (const auto& row : rows) bytes += row.second.capacity();
            return bytes;
        }
    };
    std::unique_ptr<PrintedRows> PrintRows(const FileRef& file, const RowBatch& rows,
                                           bool linesKnown) const override {
        auto out = std::make_unique<PrintedText>();
        out->path = file.path;
        out->linesKnown = linesKnown;
        for (const RowRecord& row : rows.rows) {
            out->rows.emplace_back(row.line, std::string(rows.Text(row)));
        }
        return out;
    }

    void BeginFile(const FileRef& file) override { Record("file " + std::string(file.path)); }
    // A batch is written down row by row, so the transcript is the same
    // however the rows were batched (which differs with the thread count).
    void Rows(const FileRef& file, const RowBatch& batch) override {
        EXPECT_FALSE(batch.Empty()) << "an empty batch of " << file.path;
        EXPECT_EQ(file.path.substr(file.path.size() - file.name.size()), file.name);
        if (batch.printed != nullptr) {
            const Call call(*this);
            EXPECT_TRUE(printsRows);
            EXPECT_TRUE(batch.rows.empty());
            const auto* printed = dynamic_cast<const PrintedText*>(batch.printed.get());
            ASSERT_NE(printed, nullptr);
            EXPECT_EQ(printed->path, file.path);
            for (const auto& [line, text] : printed->rows) {
                const int64_t number = printed->linesKnown ? line : batch.lineBase + line;
                m_printed.push_back(printed->path + ":" + std::to_string(number) + ":" + text);
            }
            return;
        }
        int64_t before = -1;
        for (const RowRecord& row : batch.rows) {
            EXPECT_GT(row.line, before) << "rows out of line order in " << file.path;
            before = row.line;
            if (onRow) onRow();
            Record("row " + std::string(file.path) + ":" + std::to_string(row.line) + ":" +
                   std::to_string(row.count) + ":" + std::string(batch.Text(row)));
            m_printed.push_back(std::string(file.path) + ":" + std::to_string(row.line) + ":" +
                                std::string(batch.Text(row)));
            m_facts.push_back(row);
        }
    }
    void EndFile(const FileRef& file, int64_t count) override {
        Record("end " + std::string(file.path) + " " + std::to_string(count));
    }
    void RefusedFile(const FileRef& file, int32_t error) override {
        Record("refused " + std::string(file.path) + " " + std::to_string(error));
    }
    void RefusedDirectory(const FileRef& dir, int32_t error) override {
        Record("refused dir " + std::string(dir.path) + " " + std::to_string(error));
    }
    void Ignored(std::string_view dir, uint64_t count, const std::vector<LeftOut>& why) override {
        std::string line = "ignored " + std::string(dir) + " " + std::to_string(count);
        for (const LeftOut& e : why) {
            line += " " + e.name + "<" + e.rule + "@" + std::to_string(e.line);
        }
        Record(line);
    }
    int32_t Box(const std::string& text, const std::string& caption, uint32_t type,
                tx::os::BoxPurpose purpose) override {
        const std::string line = "box " + caption + ": " + text + " [" + std::to_string(type) + "]";
        {
            const Call call(*this);
            m_purposes.push_back(purpose);
        }
        if (onBox) onBox(line);
        Record(line);
        return 1;
    }
    void EndSearch() override { Record("end search"); }
    void RunningOn(int32_t running, int32_t asked, int32_t error) override {
        Record("running on " + std::to_string(running) + " of " + std::to_string(asked) + " " +
               std::to_string(error));
    }

    const std::vector<std::string>& Log() const { return m_log; }
    std::vector<std::string> LogOf(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const auto& line : m_log) {
            if (line.rfind(prefix, 0) == 0) out.push_back(line);
        }
        return out;
    }
    std::vector<std::string> Rows() const { return LogOf("row "); }
    // Every row as "path:line:text", printed or not.
    const std::vector<std::string>& Printed() const { return m_printed; }
    // Every row as it came, in order (its text offsets into batches long gone).
    const std::vector<RowRecord>& Facts() const { return m_facts; }
    const std::vector<int32_t>& ProgressPositions() const { return m_progress; }
    // What each box was about, in order.
    const std::vector<tx::os::BoxPurpose>& Purposes() const { return m_purposes; }

  private:
    // The engine promises one call at a time; two at once is a fault it made.
    struct Call {
        explicit Call(RecordingSink& s) : sink(s) {
            EXPECT_EQ(sink.m_inCall.fetch_add(1), 0) << "two sink calls at once";
        }
        ~Call() { sink.m_inCall.fetch_sub(1); }
        RecordingSink& sink;
    };
    void Record(std::string line) {
        const Call call(*this);
        m_log.push_back(std::move(line));
    }

    std::atomic<bool> m_flags[5] = {};
    std::atomic<int> m_inCall{0};
    std::vector<std::string> m_log;
    std::vector<std::string> m_printed;
    std::vector<RowRecord> m_facts;
    std::vector<int32_t> m_progress;
    std::vector<tx::os::BoxPurpose> m_purposes;
};

// The real file system, with chosen calls failing and every call written down.
// Keys: Enter by the directory as asked, List by the listed directory's path,
// Open by that path, '/' and the name.
class FakeFileSystem final : public tx::os::FileSystem {
  public:
    void FailEnter(std::string dir, int32_t error) { m_enter[std::move(dir)] = error; }
    void FailList(std::string path, int32_t error) { m_list[std::move(path)] = {0, error}; }
    // The listing breaks off with `error` after its first `after` entries.
    void BreakList(std::string path, size_t after, int32_t error) {
        m_break[std::move(path)] = {after, error};
    }
    void FailOpen(std::string path, int32_t error) { m_open[std::move(path)] = error; }
    // The file at `path` opens, as the pseudo file `procName` of this process
    // ("mem": every read fails with EIO; "pagemap": size 0, and reads on far
    // past any cap). False when there is no such pseudo file here.
    bool ReadAs(std::string path, std::string procName) {
        if (::access(("/proc/self/" + procName).c_str(), R_OK) != 0) return false;
        m_readAs[std::move(path)] = std::move(procName);
        return true;
    }

    std::vector<std::string> Calls() const {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }

    bool Enter(const tx::os::DirCursor& from, const std::string& dir, tx::os::FollowLinks follow,
               tx::os::DirCursor& out, int32_t& error) override {
        Note("enter " + dir);
        if (auto it = m_enter.find(dir); it != m_enter.end()) {
            error = it->second;
            return false;
        }
        return Real().Enter(from, dir, follow, out, error);
    }
    tx::os::Listing List(const tx::os::DirCursor& dir) override {
        Note("list " + dir.Path());
        if (auto it = m_list.find(dir.Path()); it != m_list.end()) {
            tx::os::Listing failed;
            failed.startError = it->second.second;
            return failed;
        }
        tx::os::Listing listing = Real().List(dir);
        if (auto it = m_break.find(dir.Path()); it != m_break.end()) {
            if (listing.entries.size() > it->second.first) listing.entries.resize(it->second.first);
            listing.nextError = it->second.second;
        }
        return listing;
    }
    // Called first in every Open, on the thread that opens.
    std::function<void()> onOpen;

    tx::os::File Open(const tx::os::DirCursor& dir, const tx::os::FindData& entry,
                      int32_t& error) override {
        if (onOpen) onOpen();
        const std::string path = dir.Path() + "/" + entry.cFileName;
        Note("open " + path);
        if (auto it = m_open.find(path); it != m_open.end()) {
            error = it->second;
            return {};
        }
        if (auto it = m_readAs.find(path); it != m_readAs.end()) {
            tx::os::DirCursor proc;
            if (!tx::os::DirCursor::ProcessCurrent().Enter("/proc/self", tx::os::FollowLinks::Yes,
                                                           proc)) {
                error = EACCES;
                return {};
            }
            tx::os::File file = tx::os::File::OpenForRead(proc, it->second);
            if (!file.IsOpen()) error = tx::os::GetLastError();
            return file;
        }
        return Real().Open(dir, entry, error);
    }

  private:
    void Note(std::string call) {
        std::lock_guard lock(m_mutex);
        m_calls.push_back(std::move(call));
    }
    // Set before the search starts, read only while it runs.
    std::map<std::string, int32_t> m_enter;
    std::map<std::string, std::pair<size_t, int32_t>> m_list;
    std::map<std::string, std::pair<size_t, int32_t>> m_break;
    std::map<std::string, int32_t> m_open;
    std::map<std::string, std::string> m_readAs;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_calls;
};

// Says the times it is given, in turn; the last one from then on.
class FakeClock final : public tx::os::Clock {
  public:
    explicit FakeClock(std::vector<int64_t> times) : m_times(std::move(times)) {}
    int64_t NowSeconds() override {
        const int64_t t = m_times[std::min(m_next, m_times.size() - 1)];
        ++m_next;
        return t;
    }

  private:
    std::vector<int64_t> m_times;
    size_t m_next = 0;
};
