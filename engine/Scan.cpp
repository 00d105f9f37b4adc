// The scan's part of the pipeline: one file opened through the file system,
// refused when it is not to be read, and searched by a LineReader whose marked
// lines are numbered, counted and packed into the file's row chunks.
#include "engine/Scanner.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "engine/LineReader.h"
#include "platform/LastError.h"

namespace tx::pipeline {

namespace {

// Rows a chunk gathers before it is handed over: enough to make the lock and
// the sink's per-call cost small beside the rows, few enough that the head
// file's rows show while it is read.
constexpr size_t kChunkRows = 256;
constexpr size_t kChunkBytes = size_t{32} << 10;

constexpr uint64_t kTooBig = uint64_t{1} << 32;

// Files of 16 pieces and up are read in pieces of kPieceSize by several
// workers at once, when there are several. Small pieces keep the work ahead of
// the head near it: the rows held for pieces ahead are capped, and the rows of
// an 8 MiB piece of a file with a row on every line are more than that cap, so
// every worker ahead waited while the head's one read on (122 MB, 3 M rows:
// 8 MiB pieces 0.24 s on 8 workers and 0.32 s on 15; 1 MiB 0.11 s on both).
constexpr uint64_t kPiecesIn = 16;
constexpr uint64_t kPieceSize = uint64_t{1} << 20;

// With lines of context before its rows, a piece reads back that many lines
// before its first one, whether its first rows need them or not: with more
// than this many, a big file is read whole by one worker.
constexpr int64_t kPieceLinesBefore = 1000;

uint64_t PieceSize(const WalkParams& params) {
    return params.pieceSize != 0 ? params.pieceSize : kPieceSize;
}

// What a piece's worker learnt of a piece in which no line starts.
constexpr uint8_t kNoLineFeed = 1;
constexpr uint8_t kNoHit = 2;
// Who reads the lines that start in a piece: its worker (Open, or Stay once
// the line before them has been read to its end), or the reader of that line
// (Left: the worker found that reader ahead of it and left the piece to it).
constexpr uint8_t kOpen = 0;
constexpr uint8_t kLeft = 1;
constexpr uint8_t kStay = 2;

// Reads `size` bytes at `offset` into `to`; false when the file gave fewer.
bool ReadWhole(const tx::os::File& file, char* to, uint64_t size, uint64_t offset) {
    return tx::os::ReadAllAt(file, to, size, offset) == size;
}

// The `count` lines before the line that starts at `from`, as a reader with
// context keeps them (each its first `limit` bytes), the oldest first; fewer
// at the file's start. Looked for backwards from `from`, in reads growing from
// a page (a piece's few lines before cost one small read), up to `buffer`'s
// size. False when a read failed or `stop` said so.
template <class Stop>
bool LinesBefore(const tx::os::File& file, uint64_t from, int64_t count, size_t limit,
                 ReadBuffer& buffer, std::vector<std::string>& out, Stop stop) {
    out.clear();
    if (from == 0 || count <= 0) return true;
    struct Span {
        uint64_t start;
        uint64_t end;  // its line feed
    };
    thread_local std::vector<Span> spans;
    spans.clear();
    uint64_t lineEnd = from - 1;
    uint64_t at = lineEnd;  // the bytes before it are not looked at yet
    size_t block = std::min<size_t>(4096, buffer.size());
    while (static_cast<int64_t>(spans.size()) < count) {
        if (at == 0) {
            spans.push_back({0, lineEnd});
            break;
        }
        const auto want = static_cast<uint32_t>(std::min<uint64_t>(at, block));
        block = std::min(block * 2, buffer.size());
        const uint64_t base = at - want;
        if (!ReadWhole(file, buffer.data(), want, base)) return false;
        size_t left = want;
        while (left > 0 && static_cast<int64_t>(spans.size()) < count) {
            const char* lf = LastLineFeed(buffer.data(), left);
            if (lf == nullptr) break;
            const uint64_t q = base + static_cast<uint64_t>(lf - buffer.data());
            spans.push_back({q + 1, lineEnd});
            lineEnd = q;
            left = static_cast<size_t>(lf - buffer.data());
        }
        at = base;
        if (stop()) return false;
    }
    out.resize(spans.size());
    for (size_t i = 0; i < spans.size(); ++i) {
        const Span& span = spans[spans.size() - 1 - i];
        std::string& text = out[i];
        text.resize(std::min<uint64_t>(span.end - span.start, limit));
        if (!ReadWhole(file, text.data(), text.size(), span.start)) return false;
    }
    return true;
}

}  // namespace

Scanner::Scanner(const WalkParams& params, SearchSink& sink, int threads, Scheduler& scheduler,
                 Order& order, ScanHandles& handles, const Node& top, const std::string& rootPath)
    : m_params(params),
      m_sink(sink),
      m_fs(*params.fs),
      m_search(params.search, params.regex, sink.WholeLines(), sink.RawLines()),
      m_threads(threads),
      m_printsRows(threads > 1 && sink.PrintsRows()),
      m_sched(scheduler),
      m_order(order),
      m_handles(handles),
      m_top(top),
      m_rootPath(rootPath) {}

// A long line over pieces is read once, by the reader of the piece it starts in,
// with the covered pieces' workers' help, and with no one waiting for anyone:
//   - the worker of a covered piece looks for a line start in it, and in the
//     same bytes for the search string, case folded; as long as it finds
//     neither it publishes how far it has come (checked), and at the end what
//     the piece holds (facts); the line's reader passes over what these vouch
//     for (LineReader::SkipAhead);
//   - the reader publishes how far it has read (readerAt); a worker behind it
//     in its own piece leaves the piece to it, and the first of the two to
//     claim the piece's lineStart decides who reads the lines that start there:
//     the worker (it never left, or the line's end was found first), or the
//     line's reader, which then reads on to the piece's end (LineFeedAt).
class Scanner::LineAhead final : public ILineAhead {
  public:
    explicit LineAhead(PieceSlots& pieces) : m_pieces(pieces) {}

    bool Clean(uint64_t offset, uint64_t& begin, uint64_t& end, bool& noHit) override {
        const uint64_t i = offset / m_pieces.pieceSize;
        if (i >= m_pieces.size) return false;
        const PieceSlots::Ahead& ahead = m_pieces.ahead[i];
        begin = i * m_pieces.pieceSize;
        const uint8_t facts = ahead.facts.load(std::memory_order_acquire);
        if ((facts & kNoLineFeed) != 0) {
            end = std::min(m_pieces.fileSize, begin + m_pieces.pieceSize);
            noHit = (facts & kNoHit) != 0;
            return true;
        }
        // The worker is on its way: as far as it has come.
        end = ahead.checked.load(std::memory_order_acquire);
        noHit = true;
        return end > offset;
    }
    void ReadTo(uint64_t offset) override {
        const uint64_t i = offset / m_pieces.pieceSize;
        if (i < m_pieces.size) m_pieces.ahead[i].readerAt.store(offset, std::memory_order_relaxed);
    }
    uint64_t LineFeedAt(uint64_t offset) override {
        const uint64_t i = (offset + 1) / m_pieces.pieceSize;
        if (i >= m_pieces.size) return 0;
        uint8_t open = kOpen;
        if (m_pieces.ahead[i].lineStart.compare_exchange_strong(open, kStay,
                                                                std::memory_order_acq_rel)) {
            return 0;
        }
        // Its worker left it: its lines are this reader's.
        return std::min(m_pieces.fileSize, (i + 1) * m_pieces.pieceSize);
    }

    // The first line start in [pos, end) of piece `index` of `file`: `pos` itself when a
    // line feed comes just before it, else just past the next line feed; `end`
    // when no line starts there, or when the reader of the line over the piece
    // has taken the piece over. A piece looks no further than its own end for
    // where its first line starts: a line that runs on past it is the piece's
    // before's to read. On the way it looks for the search's candidates (see
    // Matcher::FirstCandidate, letters folded) that begin in the piece, reading
    // on past its end for one that begins there and lies across it.
    // A read that fails sets `error`: the lines of the piece are not known.
    static uint64_t FirstLineStart(PieceSlots& pieces, const tx::os::File& file, uint64_t index,
                                   uint64_t pos, uint64_t end, const SearchString& search,
                                   ReadBuffer& buffer, int32_t& error) {
        if (pos == 0 || pos >= end) return std::min(pos, end);
        PieceSlots::Ahead& ahead = pieces.ahead[index];
        char* buf = buffer.data();
        const size_t n = search.CandidateLength();
        // A search without candidates may hit anywhere; one longer than half
        // a read is not looked for (a read goes on n - 1 bytes back).
        bool hit = n == 0 || n > buffer.size() / 2;
        // Where the bytes a candidate that begins in the piece may take end.
        const uint64_t seam = std::max(end, std::min(pieces.fileSize, end + n - 1));
        uint64_t at = pos - 1;
        uint64_t checked = 0;  // what the last store to ahead.checked said
        for (;;) {
            // The line's reader read on past `at` with no line feed: it is
            // faster here (it skipped to here, say), and it reads the rest.
            const uint64_t reader = ahead.readerAt.load(std::memory_order_relaxed);
            if (at < end && reader > at) {
                uint8_t open = kOpen;
                if (ahead.lineStart.compare_exchange_strong(open, kLeft,
                                                            std::memory_order_acq_rel)) {
                    return end;
                }
                // It found the line's end in here first: the lines are ours,
                // and no line feed lies before where it had read.
                at = std::min(reader, end);
                hit = true;
                if (at >= end) break;
                continue;
            }
            const uint64_t to = hit ? end : seam;
            if (at >= to) break;
            const auto want = static_cast<uint32_t>(std::min<uint64_t>(buffer.size(), to - at));
            tx::os::SetLastError(0);
            const uint32_t got = tx::os::ReadAt(file, buf, want, at);
            if (got == 0) {
                if (at < end) {
                    // The end (the file shrank), or a failure.
                    error = tx::os::GetLastError();
                    return end;
                }
                // The bytes past the piece are not there: nothing is vouched for.
                hit = true;
                break;
            }
            // A line feed in the piece's last byte starts the next piece's
            // line (`end`), and the piece holds one: no facts. The bytes past
            // the piece are looked at for candidates only.
            const auto own = static_cast<size_t>(std::min<uint64_t>(got, end - std::min(at, end)));
            if (const void* lf = own > 0 ? std::memchr(buf, '\n', own) : nullptr) {
                return at + static_cast<uint64_t>(static_cast<const char*>(lf) - buf) + 1;
            }
            if (!hit) {
                const size_t from = at < pos ? static_cast<size_t>(pos - at) : 0;
                const char* first =
                    from < got ? search.FirstCandidate(buf + from, got - from, true) : nullptr;
                hit = first != nullptr && at + static_cast<uint64_t>(first - buf) < end;
                // A reader that comes here meanwhile need not look again where
                // no candidate begins.
                const uint64_t known = at + got >= seam ? end : at + got - (n - 1);
                if (!hit && known > checked) {
                    checked = known;
                    ahead.checked.store(checked, std::memory_order_release);
                }
            }
            if (at + got >= to) break;
            // Candidates across two reads are looked for in the next one.
            at += got - (hit ? 0 : std::min<size_t>(n - 1, got - 1));
        }
        ahead.facts.store(static_cast<uint8_t>(kNoLineFeed | (hit ? 0 : kNoHit)),
                          std::memory_order_release);
        return end;
    }

  private:
    PieceSlots& m_pieces;
};

class Scanner::FileRows final : public ILineSink {
  public:
    // `live`: the file is ready for the order while it is read, so its rows may
    // be handed over as they come; otherwise they all go at its end.
    FileRows(Scanner& scan, Node& file, bool live)
        : m_scan(scan),
          m_file(file),
          m_live(live),
          m_firstOnly(file.type != NodeType::Piece && scan.m_sink.StopAtFirstRow()),
          m_countsOnly(scan.m_sink.CountsOnly()) {}

    bool CountsOnly() const { return m_countsOnly; }

    bool OnReport(int64_t line, std::string_view text) override {
        return OnReportSnip(line, text, {});
    }
    bool OnReportSnip(int64_t line, std::string_view text, const LineSnip& snip) override {
        return OnReportLine(line, text, snip, {});
    }
    bool OnReportLine(int64_t line, std::string_view text, const LineSnip& snip,
                      const LineFacts& facts) override {
        ++m_count;
        if (m_countsOnly) {
            m_lastLine = line;
            return m_firstOnly;
        }
        Add(line, text, m_count, snip, facts);
        return m_firstOnly;
    }
    void OnContext(int64_t line, std::string_view text) override { Add(line, text, -1); }
    void Add(int64_t line, std::string_view text, int64_t count, const LineSnip& snip = {},
             const LineFacts& facts = {}) {
        // A live file's chunks fill to their size: one allocation each, not a
        // string grown step by step (5% of a one-thread search of a big file
        // with a common string).
        if (m_live && m_chunk.text.capacity() < kChunkBytes)
            m_chunk.text.reserve(kChunkBytes + 512);
        m_chunk.Add(line, count, text, snip, facts);
        const size_t rows = m_chunk.rows.size();
        if (m_live && (rows >= kChunkRows || m_chunk.text.size() >= kChunkBytes)) Flush(true);
    }
    bool OnPoll(int64_t) override { return Poll(); }
    bool OnPollBytes() override { return Poll(); }
    void OnProgress(int32_t pos) override {
        if (!m_file.head.load(std::memory_order_acquire)) return;
        if (m_file.type == NodeType::Piece) {
            // The piece's share of its file, as the file's percentage.
            const PieceSlots& pieces = m_file.Pieces();
            const auto index = static_cast<uint64_t>(&m_file - pieces.nodes.get());
            const uint64_t begin = index * pieces.pieceSize;
            const uint64_t end = std::min(pieces.fileSize, begin + pieces.pieceSize);
            const double done =
                static_cast<double>(begin) + static_cast<double>(end - begin) * pos / 100.0;
            pos = static_cast<int32_t>(
                std::min(100.0, done / static_cast<double>(pieces.fileSize) * 100.0));
        }
        m_scan.m_order.HeadProgress(m_file, pos);
    }

    // Hands the rows gathered so far over; `wait` lets a file that is not at the
    // head wait while too many rows are held.
    void Flush(bool wait) {
        if (!m_chunk.Empty()) m_scan.Publish(m_file, m_chunk, wait);
    }
    int64_t Count() const { return m_count; }
    // The reader is done: when only counts are shown, the file's one row is
    // made, with the marks the reader counted itself (up to `lines`) added.
    void Finish(int64_t counted, int64_t lines) {
        if (!m_countsOnly) return;
        if (counted > 0) {
            m_count += counted;
            m_lastLine = lines;
        }
        if (m_count > 0) m_chunk.Add(m_lastLine, m_count, {});
    }
    // The rows not handed over yet.
    RowChunk& Last() { return m_chunk; }

  private:
    bool Poll() {
        // At the head, rows show at every cancel point, not only when a chunk fills.
        if (m_file.head.load(std::memory_order_relaxed)) Flush(true);
        return m_scan.m_sched.Cancelled();
    }

    Scanner& m_scan;
    Node& m_file;
    const bool m_live;
    const bool m_firstOnly;
    const bool m_countsOnly;
    RowChunk m_chunk;
    int64_t m_count = 0;
    int64_t m_lastLine = 0;
};

void Scanner::ScanFile(Worker& self, Node& file, ReadBuffer& buffer) {
    const bool isDir = (file.entry.dwFileAttributes & tx::os::FILE_ATTRIBUTE_DIRECTORY) != 0;
    DirSlots& in = file.Listing();
    if (isDir) {
        // Only a pattern such as "?" lets "." or ".." get here; no file to read.
        in.CursorUsed();
        Complete(file, FileKind::NotAFile, nullptr, 0);
        return;
    }
    int32_t error = 0;
    tx::os::File handle;
    if (const tx::os::DirCursor* dir = m_handles.CursorFor(self, in)) {
        handle = m_fs.Open(*dir, file.entry, error);
        if (!handle.IsOpen() && (error == EMFILE || error == ENFILE)) {
            // Out of descriptors: the handles kept only for speed go first.
            m_handles.FreeKept(self, dir);
            error = 0;
            handle = m_fs.Open(*dir, file.entry, error);
        }
    } else {
        error = tx::os::GetLastError();
    }
    in.CursorUsed();
    // A file listed as regular is read before its type and size are asked
    // for: one that its first read brings whole, where such a read has reached
    // the end, needs neither. Nothing came (a FIFO without a writer put in its
    // place, say), the buffer filled (its size decides how it is read) or the
    // read failed (a directory put in its place): the descriptor is checked.
    uint32_t preread = LineReader::kNoPreread;
    if (handle.IsOpen() && !handle.Checked()) {
        const auto want = static_cast<uint32_t>(m_params.readSize);
        preread = handle.Read(buffer.data(), want);
        if (preread > 0 && preread < want && handle.ReadError() == 0 && handle.ShortReadEnds()) {
            handle.KnowSize(preread);
        } else if (!handle.Check()) {
            error = tx::os::GetLastError();
        }
    }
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
    // With context the order drops the lines two pieces both show, so it needs
    // the rows themselves, not their printed bytes.
    const bool context = m_sink.ContextBefore() > 0 || m_sink.ContextAfter() > 0;
    if (m_threads > 1 && size >= kPiecesIn * PieceSize(m_params) && !m_sink.StopAtFirstRow() &&
        m_sink.MaxRowsPerFile() < 0 &&
        (!context ||
         (!m_printsRows && !m_sink.CountsOnly() && m_sink.ContextBefore() <= kPieceLinesBefore))) {
        CutIntoPieces(self, file, std::move(handle), size);
        return;
    }
    // A file of more than one read shows at the head while it is read: its
    // status, its progress and its rows as they come. A smaller one is handed
    // over whole, which saves the hand-overs of a file that takes microseconds.
    const bool live = size > static_cast<uint64_t>(m_params.readSize) || handle.IsStream();
    if (live) {
        file.kind = FileKind::Scanning;
        file.state.store(State::Live);
        m_order.Published(file);
    }
    FileRows rows(*this, file, live);
    {
        // Files are read into the worker's buffer, never mapped. Maps of files
        // of 2 to 16 MiB on 15 workers at once took the peak memory (their
        // pages count) from 7 MB to 55 MB on a kernel source tree, and a 512
        // MiB file on one thread took 11 MB mapped and 3 MB read, in the same
        // 70-90 ms.
        LineReader reader(std::move(handle), size, m_search, m_sink, m_params.readSize,
                          buffer.data(), {}, preread);
        reader.StopAfterReports(m_sink.MaxRowsPerFile());
        reader.SetLineLimit(m_sink.LineLimit());
        if (m_sink.LineHashes() && !rows.CountsOnly()) reader.HashLines();
        if (m_sink.ContextBefore() > 0 || m_sink.ContextAfter() > 0) {
            reader.SetContext(m_sink.ContextBefore(), m_sink.ContextAfter());
        }
        if (rows.CountsOnly()) reader.CountOnly();
        const int64_t lines = reader.Scan(rows);
        rows.Finish(reader.MarkedByCount(), lines);
        file.error = reader.ReadError();
    }
    Complete(file, FileKind::Scanning, &rows.Last(), rows.Count());
}

void Scanner::CutIntoPieces(Worker& self, Node& file, tx::os::File handle, uint64_t size) {
    const uint64_t pieceSize = PieceSize(m_params);
    const uint64_t count = (size + pieceSize - 1) / pieceSize;
    auto* pieces = new PieceSlots;
    pieces->owner = &file;
    pieces->size = static_cast<uint32_t>(count);
    pieces->nodes = std::make_unique<Node[]>(count);
    pieces->lines = std::make_unique<int64_t[]>(count);
    pieces->whole = std::make_unique<tx::os::File>(std::move(handle));
    m_handles.OpenerOf(*pieces, self);
    pieces->fileSize = size;
    pieces->pieceSize = pieceSize;
    pieces->ahead = std::make_unique<PieceSlots::Ahead[]>(count);
    const Slots& in = *file.in;
    pieces->Span(in.SpanStart(file), in.width);
    for (uint64_t i = 0; i < count; ++i) {
        pieces->nodes[i].type = NodeType::Piece;
        pieces->nodes[i].in = pieces;
    }
    file.kids = pieces;
    file.kind = FileKind::Pieces;
    m_sched.Push(self, pieces);
    file.state.store(State::Done);
    m_order.Published(file);
    m_sched.EndTask();
}

void Scanner::ScanPiece(Node& piece, const tx::os::File& whole, ReadBuffer& buffer) {
    // A piece reads the lines that start in it, the last one to its end past
    // the cut; so no line is cut, and each is read once. A piece in which no
    // line starts reads nothing more: the line that covers it is read by the
    // piece it starts in (see LineAhead).
    PieceSlots& pieces = piece.Pieces();
    const auto index = static_cast<uint64_t>(&piece - pieces.nodes.get());
    const uint64_t begin = index * pieces.pieceSize;
    const uint64_t end = std::min(pieces.fileSize, begin + pieces.pieceSize);
    // No handle at all is a piece that cannot be read: never an empty one.
    int32_t error = whole.IsOpen() ? 0 : tx::os::GetLastError();
    if (!whole.IsOpen() && error == 0) error = EBADF;
    const uint64_t from = error != 0 ? end
                                     : LineAhead::FirstLineStart(pieces, whole, index, begin, end,
                                                                 m_search, buffer, error);
    // With context, the lines just before the piece's first one are kept as
    // a reader of the whole file would keep them: the first marked lines may
    // show them. Those the pieces before show too the order drops.
    const int64_t before = m_sink.ContextBefore();
    const int64_t after = m_sink.ContextAfter();
    thread_local std::vector<std::string> kept;
    kept.clear();
    bool readable = from < end;
    if (readable && before > 0) {
        tx::os::SetLastError(0);
        if (!LinesBefore(whole, from, before, m_sink.LineLimit(), buffer, kept,
                         [this] { return Cancelled(); })) {
            // A failed read ends the file here, as one in the piece's own lines
            // would; a cancel ends the order at this piece anyway.
            readable = false;
            if (!Cancelled()) error = tx::os::GetLastError() != 0 ? tx::os::GetLastError() : EIO;
        }
    }
    piece.kind = FileKind::Scanning;
    piece.state.store(State::Live);
    m_order.Published(piece);
    FileRows rows(*this, piece, true);
    int64_t lines = 0;
    if (readable) {
        // Read into the worker's own buffer, not mapped: with many workers
        // mapping and unmapping windows of one file the address-space lock is
        // the bottleneck (512 MB file, 15 workers: 56 ms mapped, 24 ms read).
        const ReadRange range{from, end,
                              end < pieces.fileSize ? RangeEnd::InLine : RangeEnd::AtEnd};
        LineAhead ahead(pieces);
        LineReader reader(whole.Borrowed(), end - from, m_search, m_sink, m_params.readSize,
                          buffer.data(), range);
        reader.SetLineAhead(&ahead);
        reader.SetLineLimit(m_sink.LineLimit());
        if (m_sink.LineHashes() && !rows.CountsOnly()) reader.HashLines();
        if (before > 0 || after > 0) {
            reader.SetContext(before, after);
            for (std::string& line : kept) {
                reader.KeepBefore(line);
                // The worker keeps the room of short lines for its next
                // piece, not that of a long line.
                if (line.capacity() > kChunkBytes) std::string().swap(line);
            }
        }
        if (rows.CountsOnly()) reader.CountOnly();
        lines = reader.Scan(rows);
        // The lines after its last marked one that lie past its end: no later
        // piece knows it owes them.
        if (after > 0 && reader.ReadError() == 0) reader.ContextPastEnd(rows);
        rows.Finish(reader.MarkedByCount(), lines);
        piece.error = reader.ReadError();
    } else {
        rows.Finish(0, 0);
        piece.error = error;
    }
    pieces.lines[index] = lines;
    Complete(piece, FileKind::Scanning, &rows.Last(), rows.Count());
}

void Scanner::Complete(Node& file, FileKind kind, RowChunk* last, int64_t count) {
    if (last != nullptr && !last->Empty()) {
        // A file's last chunk is seldom full: room reserved for a chunk of rows
        // (32 KiB) kept by each of thousands of small files waiting for the head
        // was most of a parallel search's memory.
        if (last->text.capacity() > 2 * last->text.size() + 4096) last->text.shrink_to_fit();
        if (last->rows.capacity() > 2 * last->rows.size() + 64) last->rows.shrink_to_fit();
        PushChunk(file, *last);
    }
    // A live file's kind was published with it, and the order may be reading
    // it now: it is written only when it changes (it never does then).
    if (file.kind != kind) file.kind = kind;
    file.count = count;
    m_sched.FileRead();
    file.state.store(State::Done);
    m_order.Published(file);
    m_sched.EndTask();
}

void Scanner::WalkedPath(const Node& file, std::string& out) const {
    // The directories between the root and the file, innermost first; the
    // list is the worker's, kept for its next file.
    thread_local std::vector<const Node*> dirs;
    dirs.clear();
    for (const Node* dir = file.in->owner; dir->in != m_top.kids; dir = dir->in->owner) {
        dirs.push_back(dir);
    }
    out.assign(m_rootPath);
    for (auto it = dirs.rbegin(); it != dirs.rend(); ++it)
        out.append((*it)->entry.cFileName) += '/';
    out.append(file.entry.cFileName);
}

bool Scanner::PrintChunk(const Node& node, const RowChunk& chunk, RowChunk& out) {
    // A piece numbers its lines from its own start; the first piece's are
    // the file's.
    const bool piece = node.type == NodeType::Piece;
    const Node& file = piece ? *node.in->owner : node;
    const bool linesKnown = !piece || &node == node.in->nodes.get();
    thread_local std::string path;
    WalkedPath(file, path);
    out.printed = m_sink.PrintRows(FileRef{file.entry.cFileName, path}, chunk, linesKnown);
    return out.printed != nullptr;
}

void Scanner::PushChunk(Node& file, RowChunk& chunk) {
    auto* link = new ChunkLink{};
    if (m_printsRows && PrintChunk(file, chunk, link->chunk)) {
        // Only the bytes go on: the rows' text and numbers are the worker's
        // again, room kept, for its next chunk.
        chunk.text.clear();
        chunk.rows.clear();
        chunk.snips.clear();
    } else {
        link->chunk = std::move(chunk);
        chunk = RowChunk{};
    }
    const size_t bytes = tx::pipeline::HeldBytes(link->chunk);
    m_sched.Held(file, bytes);
    link->next = file.rows.load(std::memory_order_relaxed);
    while (!file.rows.compare_exchange_weak(link->next, link, std::memory_order_release,
                                            std::memory_order_relaxed)) {
    }
}

void Scanner::Publish(Node& file, RowChunk& chunk, bool wait) {
    PushChunk(file, chunk);
    if (!file.head.load()) {
        if (wait) m_sched.WaitForRoom(file);
        if (!file.head.load()) return;
    }
    m_order.Deliver();
    if (wait) m_sched.WaitForHeadRoom(file);
}

}  // namespace tx::pipeline

size_t SearchControl::LineLimit() const {
    return kLineLimit;
}
