// The scan's part of the pipeline: one file opened through the file system,
// refused when it is not to be read, and searched by a LineReader whose marked
// lines are numbered, counted and packed into the file's row chunks.
#include <string>

#include "engine/LineReader.h"
#include "engine/Pipeline.h"

namespace {

// Rows a chunk gathers before it is handed over: enough to make the lock and
// the sink's per-call cost small beside the rows, few enough that the head
// file's rows show while it is read.
constexpr size_t kChunkRows = 256;
constexpr size_t kChunkBytes = size_t{32} << 10;

constexpr uint64_t kTooBig = uint64_t{1} << 32;

}  // namespace

class Pipeline::FileRows final : public ILineSink {
  public:
    // `live`: the file is ready for the order while it is read, so its rows may
    // be handed over as they come; otherwise they all go at its end.
    FileRows(Pipeline& pipeline, Node& file, bool live)
        : m_pipeline(pipeline),
          m_file(file),
          m_live(live),
          m_firstOnly(pipeline.m_sink.StopAtFirstRow()) {}

    bool OnReport(int64_t line, std::string_view text) override {
        ++m_count;
        const auto offset = static_cast<uint32_t>(m_chunk.text.size());
        m_chunk.text.append(text);
        m_chunk.rows.push_back({line, m_count, offset, static_cast<uint32_t>(text.size())});
        if (m_live && (m_chunk.rows.size() >= kChunkRows || m_chunk.text.size() >= kChunkBytes)) {
            Flush(true);
        }
        return m_firstOnly;
    }
    bool OnPoll(int64_t) override { return Poll(); }
    bool OnPollBytes() override { return Poll(); }
    void OnProgress(int32_t pos) override {
        if (m_file.head.load(std::memory_order_acquire)) m_pipeline.HeadProgress(m_file, pos);
    }

    // Hands the rows gathered so far over; `wait` lets a file that is not at the
    // head wait while too many rows are held.
    void Flush(bool wait) {
        if (!m_chunk.rows.empty()) m_pipeline.Publish(m_file, m_chunk, wait);
    }
    int64_t Count() const { return m_count; }
    // The rows not handed over yet.
    RowChunk& Last() { return m_chunk; }

  private:
    bool Poll() {
        // At the head, rows show at every cancel point, not only when a chunk fills.
        if (m_file.head.load(std::memory_order_relaxed)) Flush(true);
        return m_pipeline.Cancelled();
    }

    Pipeline& m_pipeline;
    Node& m_file;
    const bool m_live;
    const bool m_firstOnly;
    RowChunk m_chunk;
    int64_t m_count = 0;
};

void Pipeline::ScanFile(Node& file, std::vector<char>& buffer) {
    const bool isDir = (file.entry.dwFileAttributes & tx::os::FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (isDir) {
        // Only a pattern such as "?" lets "." or ".." get here; no file to read.
        file.dirOf.reset();
        Complete(file, FileKind::NotAFile, nullptr, 0);
        return;
    }
    int32_t error = 0;
    tx::os::File handle = m_fs.Open(*file.dirOf, file.entry, error);
    file.dirOf.reset();
    if (!handle.IsOpen()) {
        file.error = error;
        Complete(file, FileKind::Refused, nullptr, 0);
        return;
    }
    const auto size = static_cast<uint64_t>(handle.SizeAtOpen());
    if (size >= kTooBig) {
        file.tooBigRow = !m_sink.Option(SearchOption::SuppressTooBig);
        Complete(file, FileKind::TooBig, nullptr, 0);
        return;
    }
    // A file of more than one read shows at the head while it is read: its
    // status, its progress and its rows as they come. A smaller one is handed
    // over whole, which saves the hand-overs of a file that takes microseconds.
    const bool live = size > static_cast<uint64_t>(m_params.readSize);
    if (live) {
        {
            std::lock_guard lock(m_lock);
            file.kind = FileKind::Scanning;
            file.ready = true;
        }
        Deliver();
    }
    FileRows rows(*this, file, live);
    {
        LineReader reader(std::move(handle), size, m_search, m_sink, m_params.readSize,
                          buffer.data());
        reader.Scan(rows);
    }
    Complete(file, FileKind::Scanning, &rows.Last(), rows.Count());
}

void Pipeline::Complete(Node& file, FileKind kind, RowChunk* last, int64_t count) {
    std::lock_guard lock(m_lock);
    if (last != nullptr && !last->rows.empty()) {
        m_held += last->Bytes();
        file.chunks.push_back(std::move(*last));
    }
    file.kind = kind;
    file.count = count;
    file.ready = true;
    file.done = true;
    EndTaskLocked();
}

void Pipeline::Publish(Node& file, RowChunk& chunk, bool wait) {
    std::unique_lock lock(m_lock);
    m_held += chunk.Bytes();
    file.chunks.push_back(std::move(chunk));
    chunk = RowChunk{};
    const bool head = file.head.load(std::memory_order_relaxed);
    if (!head && wait) {
        ++m_roomWaiters;
        m_roomCv.wait(lock, [&] {
            return m_held <= m_params.rowCap || file.head.load(std::memory_order_relaxed) ||
                   m_headNode == &file || m_stop || m_cancelled.load(std::memory_order_relaxed);
        });
        --m_roomWaiters;
    }
    lock.unlock();
    if (head) Deliver();
}

void Pipeline::HeadProgress(Node& file, int32_t pos) {
    // Progress is the latest value only: when another worker is handing rows
    // over just now, this one is dropped.
    if (!m_deliver.try_lock()) return;
    if (file.head.load(std::memory_order_relaxed) && !m_finished) m_sink.Progress(pos);
    m_deliver.unlock();
}
