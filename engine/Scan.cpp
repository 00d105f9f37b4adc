// The scan's part of the pipeline: one file opened through the file system,
// refused when it is not to be read, and searched by a LineReader whose marked
// lines are numbered, counted and packed into the file's row chunks.
#include <algorithm>
#include <cstring>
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

// Files of this size and up are read in pieces of kPieceSize by several
// workers at once, when there are several.
constexpr uint64_t kPiecesFrom = uint64_t{16} << 20;
constexpr uint64_t kPieceSize = uint64_t{8} << 20;

// The first line start at or after `pos`: `pos` itself when a line feed comes
// just before it, else just past the next line feed, else the end.
uint64_t LineStartFrom(const tx::os::File& file, uint64_t pos, uint64_t size) {
    if (pos == 0 || pos >= size) return std::min(pos, size);
    char buf[16384];
    uint64_t at = pos - 1;
    while (at < size) {
        const uint32_t n = tx::os::ReadAt(file, buf, sizeof buf, at);
        if (n == 0) return size;
        if (const void* lf = std::memchr(buf, '\n', n)) {
            return at + static_cast<uint64_t>(static_cast<const char*>(lf) - buf) + 1;
        }
        at += n;
    }
    return size;
}

}  // namespace

class Pipeline::FileRows final : public ILineSink {
  public:
    // `live`: the file is ready for the order while it is read, so its rows may
    // be handed over as they come; otherwise they all go at its end.
    FileRows(Pipeline& pipeline, Node& file, bool live)
        : m_pipeline(pipeline),
          m_file(file),
          m_live(live),
          m_firstOnly(!file.isPiece && pipeline.m_sink.StopAtFirstRow()) {}

    bool OnReport(int64_t line, std::string_view text) override {
        return OnReportSnip(line, text, {});
    }
    bool OnReportSnip(int64_t line, std::string_view text, const LineSnip& snip) override {
        ++m_count;
        Add(line, text, m_count, snip);
        return m_firstOnly;
    }
    void Add(int64_t line, std::string_view text, int64_t count, const LineSnip& snip = {}) {
        // A live file's chunks fill to their size: one allocation each, not a
        // string grown step by step (5% of a one-thread search of a big file
        // with a common string).
        if (m_live && m_chunk.text.capacity() < kChunkBytes)
            m_chunk.text.reserve(kChunkBytes + 512);
        m_chunk.Add(line, count, text, snip);
        const size_t rows = m_chunk.rows.size();
        if (m_live && (rows >= kChunkRows || m_chunk.text.size() >= kChunkBytes)) Flush(true);
    }
    void OnContext(int64_t line, std::string_view text) override { Add(line, text, -1); }
    bool OnPoll(int64_t) override { return Poll(); }
    bool OnPollBytes() override { return Poll(); }
    void OnProgress(int32_t pos) override {
        if (!m_file.head.load(std::memory_order_acquire)) return;
        if (m_file.isPiece && m_file.fileSize > 0) {
            // The piece's share of its file, as the file's percentage.
            const double done = static_cast<double>(m_file.begin) +
                                static_cast<double>(m_file.end - m_file.begin) * pos / 100.0;
            pos = static_cast<int32_t>(done / static_cast<double>(m_file.fileSize) * 100.0);
        }
        m_pipeline.HeadProgress(m_file, pos);
    }

    // Hands the rows gathered so far over; `wait` lets a file that is not at the
    // head wait while too many rows are held.
    void Flush(bool wait) {
        if (!m_chunk.Empty()) m_pipeline.Publish(m_file, m_chunk, wait);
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
    // With several workers, a big file is read by all of them, piece by piece.
    // A list that needs only the first marked line reads it from the start.
    if (m_threads > 1 && size >= kPiecesFrom && !m_sink.StopAtFirstRow() &&
        m_sink.MaxRowsPerFile() < 0 && m_sink.ContextBefore() == 0 && m_sink.ContextAfter() == 0) {
        CutIntoPieces(file, std::move(handle), size);
        return;
    }
    // A file of more than one read shows at the head while it is read: its
    // status, its progress and its rows as they come. A smaller one is handed
    // over whole, which saves the hand-overs of a file that takes microseconds.
    const bool live = size > static_cast<uint64_t>(m_params.readSize) || handle.IsStream();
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
        reader.StopAfterReports(m_sink.MaxRowsPerFile());
        if (m_sink.ContextBefore() > 0 || m_sink.ContextAfter() > 0) {
            reader.SetContext(m_sink.ContextBefore(), m_sink.ContextAfter());
        }
        reader.Scan(rows);
        file.error = reader.ReadError();
    }
    Complete(file, FileKind::Scanning, &rows.Last(), rows.Count());
}

void Pipeline::CutIntoPieces(Node& file, tx::os::File handle, uint64_t size) {
    auto whole = std::make_shared<const tx::os::File>(std::move(handle));
    const uint64_t count = (size + kPieceSize - 1) / kPieceSize;
    for (uint64_t i = 0; i < count; ++i) {
        auto piece = std::make_unique<Node>();
        piece->isPiece = true;
        piece->name = file.name;
        piece->path = file.path;
        piece->whole = whole;
        piece->begin = i * kPieceSize;
        piece->end = std::min(size, (i + 1) * kPieceSize);
        piece->fileSize = size;
        piece->key = file.key;
        piece->key.push_back(static_cast<uint32_t>(i));
        file.children.push_back(std::move(piece));
    }
    std::lock_guard lock(m_lock);
    file.kind = FileKind::Pieces;
    file.ready = true;
    file.done = true;
    PushChildren(file);
    EndTaskLocked();
}

void Pipeline::ScanPiece(Node& piece, std::vector<char>& buffer) {
    // A piece reads the lines that start in it, the last one to its end past
    // the cut; so no line is cut, and each is read once.
    const tx::os::File& whole = *piece.whole;
    const uint64_t from = LineStartFrom(whole, piece.begin, piece.fileSize);
    const uint64_t to = piece.end >= piece.fileSize
                            ? piece.fileSize
                            : LineStartFrom(whole, piece.end, piece.fileSize);
    {
        std::lock_guard lock(m_lock);
        piece.kind = FileKind::Scanning;
        piece.ready = true;
    }
    Deliver();
    FileRows rows(*this, piece, true);
    int64_t lines = 0;
    if (from < to) {
        // Read, not mapped: with many workers mapping and unmapping windows of
        // one file the address-space lock is the bottleneck (512 MB file, 15
        // workers: 56 ms mapped, 24 ms read).
        LineReader reader(whole.Duplicate(), to - from, m_search, m_sink, m_params.readSize,
                          buffer.data(), ReadVia::Buffer, kMapWindow, ReadRange{from, to});
        lines = reader.Scan(rows);
        piece.error = reader.ReadError();
    }
    piece.whole.reset();
    piece.lines = lines;
    Complete(piece, FileKind::Scanning, &rows.Last(), rows.Count());
}

void Pipeline::Complete(Node& file, FileKind kind, RowChunk* last, int64_t count) {
    std::lock_guard lock(m_lock);
    if (last != nullptr && !last->Empty()) {
        // A file's last chunk is seldom full: room reserved for a chunk of rows
        // (32 KiB) kept by each of thousands of small files waiting for the head
        // was most of a parallel search's memory.
        if (last->text.capacity() > 2 * last->text.size() + 4096) last->text.shrink_to_fit();
        if (last->rows.capacity() > 2 * last->rows.size() + 64) last->rows.shrink_to_fit();
        m_held += last->Bytes();
        file.held += last->Bytes();
        file.chunks.push_back(std::move(*last));
    }
    file.kind = kind;
    file.count = count;
    file.ready = true;
    file.done = true;
    file.ahead = true;
    ++m_ahead;
    EndTaskLocked();
}

void Pipeline::Publish(Node& file, RowChunk& chunk, bool wait) {
    std::unique_lock lock(m_lock);
    m_held += chunk.Bytes();
    file.held += chunk.Bytes();
    file.chunks.push_back(std::move(chunk));
    chunk = RowChunk{};
    const bool head = file.head.load(std::memory_order_relaxed);
    if (!head && wait) WaitForRoom(lock, file);
    lock.unlock();
    if (!head) return;
    Deliver();
    if (!wait) return;
    // At the head, rows go out as fast as the sink takes them: a slow one (a
    // pipe nobody reads) holds the reader here, not the rows in memory. Only
    // the head's own rows count; those ahead of it cannot go before it.
    lock.lock();
    while (file.held > kHeadHeld && !m_stop) {
        // Woken by TakeChunksLocked when the sink has taken this file's rows
        // down to kHeadHeld (the Deliver above, or the worker that holds the
        // order, takes them: this file is the head), by StopAll on cancel, and
        // after kCancelPoll by itself to poll the outside cancel.
        ++m_roomWaiters;
        SleepLocked(lock, m_roomCv);
        --m_roomWaiters;
    }
}

void Pipeline::WaitForRoom(std::unique_lock<std::mutex>& lock, Node& file) {
    // Why this always ends. Rows ahead of the head go to the sink only once the
    // head has moved past them, so a reader ahead may wait only while someone
    // else moves the head. The head's own reader never comes here (it is the
    // head, or m_headNode names it), and a task taken is being run: a worker
    // runs its batch in order, and the head is the earliest node not handed
    // over, so the head's task in a batch is the one its worker runs. What is
    // left is the head's task sitting untaken in the queue while every worker
    // holds a later file here (a big file's pieces, queued when it was opened
    // behind files already taken): so before it sleeps, a reader takes that
    // task and runs it itself, with a buffer of its own, its own file paused
    // in this call.
    //
    // A worker with a file paused never waits for room again: the head may
    // move on to its paused file, which only it can go on with. The task it
    // runs is the head's, which does not wait anyway; or, when m_headNode was
    // a node already handed over whose memory a new one took, some other
    // early task, whose rows then go over the cap for a while.
    thread_local int paused = 0;
    if (paused > 0) return;
    auto room = [&] {
        return m_held <= RowCap(file.isPiece) || file.head.load(std::memory_order_relaxed) ||
               m_headNode == &file || m_stop;
    };
    std::vector<char> buffer;
    while (!room()) {
        if (Node* task = TakeHeadTaskLocked()) {
            lock.unlock();
            if (buffer.empty()) buffer.resize(static_cast<size_t>(m_params.readSize));
            ++paused;
            RunTask(*task, buffer);
            --paused;
            lock.lock();
            continue;
        }
        // Woken by TakeChunksLocked when the rows held fall to the cap, by
        // RoomChanged when the head moves (to this file, or to a task that may
        // be free to take), by StopAll on cancel, and after kCancelPoll by
        // itself to poll the outside cancel.
        ++m_roomWaiters;
        SleepLocked(lock, m_roomCv);
        --m_roomWaiters;
    }
}

void Pipeline::HeadProgress(Node& file, int32_t pos) {
    // Progress is the latest value only: when another worker is handing rows
    // over just now, this one is dropped.
    if (!m_deliver.try_lock()) return;
    if (file.head.load(std::memory_order_relaxed) && !m_finished) m_sink.Progress(pos);
    m_deliver.unlock();
}
