#pragma once
// Reads one searched file in chunks and tests its lines for the search string.
//
// Made, used and destroyed by the file scanner on the search worker thread, one
// reader per file. Two ways to read:
//   - ReadLine hands out one line at a time with its mark (Marked);
//   - Scan runs the whole file through a sink, reporting only the marked lines
//     and the 5000-line cancel points. It searches each chunk as a block and
//     counts line feeds in the same pass, so unmarked lines cost about what
//     one memchr over them costs.
// Both give exactly the same lines, marks, texts and progress updates. The file
// is always read through a buffer: a long line is matched in windows of it (see
// kRegexWindow), never from a map of the whole file.
//
// A line ends before a line feed, which is used up and neither stored nor
// counted; a carriage return before it is an ordinary byte of the line. A line
// is matched whole however long it is and counts as one line; the caller's
// buffer receives its first `limit` bytes and a NUL. Memory stays flat: of a long
// line only those first bytes and the last (search length - 1) bytes are kept.
//
// A line is marked when some window of search-length bytes in it equals the
// search string (exactly, or with ASCII letters folded when OPT_I is set); with
// OPT_V set the mark is inverted, so V reports exactly the lines the plain test
// leaves out. With WholeWord a window counts only when the bytes beside it, in
// the line, are no word bytes (ASCII letters, digits, '_'); the line's ends are
// boundaries. An empty search string marks every non-empty line. OPT_I, OPT_V
// and WholeWord are read live from the search's options: ReadLine reads them
// for every line, Scan for every chunk. Progress goes to the sink (ReadLine: to `progress`, if
// any) at line ends whose line feed sits at a chunk index that is a multiple of 80.
//
// Scan asks its sink whether to stop after every 5000th line, after every
// kPollBytes bytes and after every chunk that brings no line feed, so no line,
// however long, holds a cancel off.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/BlockSearch.h"
#include "engine/RegexMatcher.h"
#include "engine/SearchSink.h"
#include "platform/File.h"

// Bytes asked for by each read of a search. Measured on a 1 GB text file (warm
// cache, `bench/run.sh readsize`): 3000 bytes scan at 1.8 GB/s, 16 KiB at 4.8,
// 64 KiB at 6.6, 128 KiB at 7.2, and 256 KiB falls back to 2.2 once the buffer
// and the kernel's copy no longer share the L2 cache. 64 KiB stays clear of that
// edge on processors with smaller caches.
inline constexpr int32_t kReadSize = 64 * 1024;

// Where a range read ends: at `end` (where a line ends, or the file does), or
// at the end of the line that `end` falls in, found as it is read.
enum class RangeEnd : uint8_t { AtEnd, InLine };

// A stretch of a file read as if it were the whole file: from `begin`, which
// starts a line, up to `end` (see RangeEnd).
struct ReadRange {
    uint64_t begin = 0;
    uint64_t end = UINT64_MAX;
    RangeEnd how = RangeEnd::AtEnd;
};

// A file whose size is 0 but that reads on (a pseudo file such as a process's
// page map, which never ends) is read this far and no further; it then has
// the read error EFBIG, "too long to read".
inline constexpr uint64_t kEndlessCap = uint64_t{64} << 20;

// The longest line text handed to the report, and the line buffer it needs.
inline constexpr int32_t kLineLimit = 255;
inline constexpr int32_t kLineBufSize = kLineLimit + 1;
// The most a reader can be asked to hand over of a line (SetLineLimit).
inline constexpr size_t kLongestLineLimit = size_t{1} << 30;

// Cancel points of a scan: after every this many lines, and after every this
// many bytes (about a millisecond of scanning).
inline constexpr int64_t kPollLines = 5000;
inline constexpr uint64_t kPollBytes = uint64_t{4} << 20;

// A line that goes on over reads is searched for a regular expression in
// windows of kRegexWindow bytes, the k-th from byte k * kRegexStep of the line
// on, each overlapping the one before by kRegexOverlap; one that ends inside
// its first window is searched whole. A window is searched once the byte after
// it is known, or the line has ended, and the first window that holds a hit
// gives the line's first hit. So memory stays flat on a line of any length, no
// one call of the library reads more than a window (well inside a cancel's
// time, at the slowest engine's pace), and a hit of at most kRegexOverlap bytes
// is always found; a longer hit that runs over a window's end may be missed or
// found shorter. The windows lie where the line's start puts them, however the
// line is read, so the hit is the same on every path and thread count.
inline constexpr size_t kRegexWindow = size_t{1} << 20;
inline constexpr size_t kRegexOverlap = size_t{256} << 10;
inline constexpr size_t kRegexStep = kRegexWindow - kRegexOverlap;
// A line longer than a window never lies whole in one read.
static_assert(kReadSize <= kRegexWindow);

// Where Scan delivers what the scanner needs. Called on the reader's thread.
class ILineSink {
  public:
    virtual ~ILineSink() = default;
    // A marked line: its number (the first line is 1) and its text, which is the
    // line's first bytes up to kLineLimit. A binary line (one with a NUL in
    // those bytes) is shown up to the NUL, then " [binary line: the string at
    // byte N]" (N from 1, where the first hit lies in those bytes) or
    // " [binary line]", all within kLineLimit bytes. True stops the scan after
    // it.
    virtual bool OnReport(int64_t line, std::string_view text) = 0;
    // The same, with the bytes around the line's first hit when that hit ends
    // past `text` (a long line); `snip` is empty otherwise. A sink that shows
    // no such bytes leaves this as it is.
    virtual bool OnReportSnip(int64_t line, std::string_view text, const LineSnip& /*snip*/) {
        return OnReport(line, text);
    }
    // The same, with where the line lies in its file and its first hit. A sink
    // that keeps no such facts leaves this as it is.
    virtual bool OnReportLine(int64_t line, std::string_view text, const LineSnip& snip,
                              const LineFacts& /*facts*/) {
        return OnReportSnip(line, text, snip);
    }
    // A line around a marked one, when the reader was asked for context: its
    // number and its text, as OnReport's. Comes in line order with the reports.
    virtual void OnContext(int64_t /*line*/, std::string_view /*text*/) {}
    // After every 5000th line, its row included. True stops the scan there.
    virtual bool OnPoll(int64_t line) = 0;
    // After every kPollBytes bytes and every chunk that brings no line feed,
    // wherever a line stands. True stops the scan there.
    virtual bool OnPollBytes() = 0;
    // A progress position, 0 to 100.
    virtual void OnProgress(int32_t /*pos*/) {}
};

// Lent to the reader of a range that ends with the line its end falls in
// (RangeEnd::InLine) by whoever knows more of the bytes past that end: the
// workers of the pieces the line runs over. Called on the reader's thread at
// each read while it looks for that line's line feed, and never otherwise.
class ILineAhead {
  public:
    virtual ~ILineAhead() = default;
    // A span [begin, end) around `offset` known to hold no line feed, and with
    // `noHit` none of the search's candidates, letters folded, beginning in it
    // (SearchString::FirstCandidate: no window equal to the search string, no
    // literal of its expression), so no hit of any kind beginning in it either.
    // False: nothing is known there.
    virtual bool Clean(uint64_t offset, uint64_t& begin, uint64_t& end, bool& noHit) = 0;
    // The bytes up to `offset` were read and hold no line feed.
    virtual void ReadTo(uint64_t offset) = 0;
    // The line feed is at `offset`. The end the range goes on to, with the
    // lines after it and the one that end falls in, or 0: it ends after it.
    virtual uint64_t LineFeedAt(uint64_t offset) = 0;
};

class LineReader {
  public:
    // Takes the opened `file` over and reads the first chunk. Never fails as an
    // operation: a file that is not open yields no lines. `recordedSize` is the
    // size the percentages are taken of. `search` and `options` outlive the
    // reader. `lent` is a buffer of at least `readSize` bytes that outlives the
    // reader, or null. `range`: the stretch of the file to read (all of it by
    // default).
    //
    // `preread`: the file was read from its start once already, into `lent`,
    // which holds the `preread` bytes that read brought; the reader takes them
    // as its first read's.
    static constexpr uint32_t kNoPreread = UINT32_MAX;
    LineReader(tx::os::File file, uint64_t recordedSize, const SearchString& search,
               const LiveOptions& options, int32_t readSize, char* lent, ReadRange range = {},
               uint32_t preread = kNoPreread);
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;
    ~LineReader();

    // 1 when a line was stored in `buf` (at least limit + 1 bytes), 0 when there is
    // no further line. Marked() is the new line's mark, 0 after a 0.
    int32_t ReadLine(char* buf, int32_t limit, ILineSink* progress = nullptr);

    // Reads the rest of the file, reporting marked lines, cancel points and
    // progress to `sink`. Lines already taken with ReadLine are counted. Returns
    // the number of the last line handled.
    int64_t Scan(ILineSink& sink);

    // Why the file was not read to its end: the errno of a read that failed
    // (the lines before it were read as ever), EFBIG past kEndlessCap; 0 when
    // it was read to its end or as far as the sink let it.
    int32_t ReadError() const { return m_readError != 0 ? m_readError : m_hFile.ReadError(); }

    // Scan stops once it has reported `rows` lines (none for 0); negative: no
    // limit.
    void StopAfterReports(int64_t rows) { m_maxReports = rows; }
    // Scan hands up to `before` lines before each marked line and `after`
    // lines after it to OnContext, each line once. Before the first chunk is
    // searched; such a scan goes line by line.
    void SetContext(int64_t before, int64_t after);
    // A range's reader with context: `line` (its first bytes up to the line
    // limit) lies just before the range's lines already kept, and is kept as
    // one of the lines before the range's first line, numbered back from it.
    // After SetContext, before Scan; the oldest line first.
    void KeepBefore(std::string_view line);
    // After Scan of a range with context: the lines past the range's end still
    // owed after its last marked line go to OnContext, numbered on from the
    // range's, up to the first marked line past the end (that one, and what
    // follows it, are the next range's to show).
    void ContextPastEnd(ILineSink& sink);
    // The longest text a report carries: a longer line's text is its first
    // `limit` bytes (kLineLimit unless set; at most kLongestLineLimit). Before
    // the first chunk is searched.
    void SetLineLimit(size_t limit);
    // Each report carries the XXH3 of its line's bytes (LineFacts::hash). A
    // line is then read whole: no span of it is passed over unread.
    void HashLines();
    // Scan is asked for how many lines are marked, not for their texts:
    // OnReport gets an empty text. An inverted search with a search string, no
    // context and no limit then reports nothing: it counts the lines the plain
    // test marks as the block step does, and MarkedByCount gives the rest.
    void CountOnly() { m_countOnly = true; }
    // After Scan: the marked lines counted without reports (see CountOnly).
    int64_t MarkedByCount() const { return m_countInverse ? m_line - m_scanFrom - m_reports : 0; }

    // Asked while the range's last line is read on past its end: the spans it
    // vouches for are passed over, as far as the line's state allows. Before
    // the first line is read; outlives the reader.
    void SetLineAhead(ILineAhead* ahead) { m_ahead = ahead; }

    // For tests: the lines before the first one read, so that numbers past
    // 2^31 can be reached without a file that long.
    void StartAfterLine(int64_t lines) { m_line = lines; }

    // The mark of the line the latest ReadLine handed out (1: to be
    // reported), and how many bytes of it were stored, NULs included.
    int32_t Marked() const { return m_bReport; }
    uint32_t Stored() const { return m_stored; }

  private:
    int32_t m_nBufSize;
    char* m_pBuf;
    tx::os::File m_hFile;
    uint32_t m_nRead = 0;
    uint32_t m_nPos = 0;
    int32_t m_bReport = 0;
    uint32_t m_stored = 0;  // see Stored
    int32_t m_bBorrowed = 0;
    uint64_t m_nConsumed = 0;
    uint64_t m_nFileSize;

    enum class Source { Read, ReadAt };

    void Refill();
    int32_t ReadLineHere(char* buf, int32_t limit, ILineSink* sink);
    void ScanHere(ILineSink& sink);
    void Progress(ILineSink* sink);
    bool Report(ILineSink& sink, int64_t line, std::string_view text);
    bool PollLine(ILineSink& sink, int64_t line);
    // Counts bytes toward the next byte poll; true when the sink says stop.
    bool PollBytes(ILineSink& sink, uint64_t bytes, bool noLineFeed);
    // Window test of one piece of the current line, joined to the pieces before.
    // `last`: the line ends with this piece (a window ending there has a
    // boundary after it); a whole-word test needs to know, the plain one not.
    bool MatchPiece(const char* p, size_t len, bool fold, bool word, bool last);
    bool MatchWordPiece(const char* p, size_t len, const Needle& nd, bool last);
    // Keeps the last bytes of the line for windows across pieces: (search
    // length - 1) of them, or (search length + 1) for the whole-word test,
    // which needs the byte before such a window and the one after it.
    void KeepTail(const char* p, size_t len, bool word);
    // The text a marked line is reported with (see ILineSink::OnReport).
    std::string_view ShownText(const char* text, size_t len);
    void StartLine();
    // One piece of the current line, starting at its offset m_lineLen: the
    // window test while no hit was found, and the snip of the first hit.
    void Piece(const char* p, size_t len, bool fold, bool word, bool last);
    // The first hit, at m_hitAt, was found in this piece (or, for one that
    // ends in m_recent, with it): keeps the bytes around it when it ends past
    // the line's text. Later pieces fill the snip up (GoOnSnip).
    void CatchSnip(const char* p, size_t len);
    void GoOnSnip(const char* p, size_t len);
    // Keeps the last bytes of a line that goes on (kSnipBefore + search length
    // + 1), so that the bytes before a hit in the next piece are there.
    void KeepRecent(const char* p, size_t len);
    void AppendText(const char* p, size_t len);
    // The rest of the text of a marked line that AppendText left for later,
    // read again from the line's place in the file.
    void TextAgain();
    // Scan's block step over the rest of the current chunk. False when the sink
    // stopped the scan.
    bool ScanChunk(ILineSink& sink, bool invert, bool word);
    // The same for a regular expression: the expression runs over the chunk's
    // whole lines at once, not once per line.
    bool ScanChunkRegex(ILineSink& sink, bool invert, bool word);
    // A piece of the current line for a regular expression (see kRegexWindow).
    void RegexPiece(const char* p, size_t len, bool fold, bool word, bool last);
    // The next window to search starts at `start` of the line.
    void NextWindow(uint64_t start);
    // SkipAhead for an expression: the windows that lie where no candidate
    // begins (in the bytes read, and in what m_ahead vouches for) hold no hit,
    // and are passed over; the bytes no window left to search needs are not read.
    void SkipWindows();
    // The length of the line's first hit.
    uint64_t HitLen() const { return m_rx != nullptr ? m_hitLen : m_search.bytes.size(); }
    // Where the current chunk starts in the file.
    uint64_t ChunkBase() const {
        return (m_source == Source::Read ? m_readTotal : m_offset) - m_nRead;
    }
    // The facts of the line about to be reported (see ILineSink::OnReportLine):
    // one that lies whole in the chunk, from `start` for `len` bytes with its
    // first hit at `hit` (kNoHit: none); or the line read piece by piece.
    void WholeLineFacts(uint32_t start, size_t len, uint64_t hit);
    void OpenLineFacts();
    // The hash of the line read piece by piece: begun at its start, fed each
    // piece (when HashLines asked for it).
    void HashStart(const char* p, size_t len);
    void HashMore(const char* p, size_t len);
    LineFacts m_facts;
    uint64_t m_lineAt = 0;  // where the line read piece by piece starts
    struct HashState;
    std::unique_ptr<HashState> m_hash;
    // The line a chunk before left open, taken on to its end in this chunk or
    // through all of it.
    enum class Step { GoOn, ChunkDone, Stop };
    Step GoOnWithOpenLine(ILineSink& sink, bool invert, bool fold, bool word);
    // The end of a line at m_nPos (its line feed, or the end of the data).
    bool EndLine(ILineSink& sink, bool marked, const char* text, size_t textLen, bool atLineFeed);
    // The lines ending at the line feeds from m_nPos up to `to`, none of them marked.
    bool CountLines(ILineSink& sink, uint32_t to);

    // The bytes of the current chunk, in the read buffer.
    const char* m_data = nullptr;
    Source m_source = Source::Read;
    uint64_t m_offset = 0;        // file offset of the next chunk (ReadAt)
    uint64_t m_end = UINT64_MAX;  // where the range read ends
    // The range ends with the line its end falls in: read on past m_end up to
    // that line's line feed (m_toLineEnd until it is read, m_seekLineFeed
    // while reading on).
    bool m_toLineEnd = false;
    bool m_seekLineFeed = false;
    ILineAhead* m_ahead = nullptr;  // see SetLineAhead
    // Passes over what m_ahead vouches for at m_offset, the line's state
    // kept as if it had been read.
    void SkipAhead();
    uint32_t m_readCap = 0;    // the next read's size after a skip (0: none)
    uint32_t m_textRoom = 0;   // ReadLine's limit in the line being read
    char m_lastByte = '\n';    // the last byte the reads at an offset brought
    uint64_t m_readTotal = 0;  // bytes brought by reads (Read)
    bool m_readWhole = false;  // the reads brought the whole file
    int32_t m_readError = 0;   // see ReadError
    uint32_t m_preread;        // see the constructor; kNoPreread once taken

    const SearchString& m_search;
    const RegexMatcher* m_rx;  // the search's expression, or null
    const LiveOptions& m_options;
    bool m_lineOpen = false;    // Scan stopped inside a line at the end of a chunk
    uint64_t m_openLineAt = 0;  // file offset where that line began
    bool m_stopped = false;     // the sink stopped the scan
    uint64_t m_sincePoll = 0;   // bytes since the last byte poll
    int64_t m_reports = 0;      // reports made so far
    int64_t m_maxReports = -1;  // see StopAfterReports
    // Scan's sink, polled before a stream's read that may wait.
    ILineSink* m_streamSink = nullptr;
    // Context: the texts of the last unmarked lines (a ring of m_before), and
    // how many lines after a marked one are still owed.
    int64_t m_before = 0;
    int64_t m_after = 0;
    int64_t m_afterLeft = 0;
    bool m_trailing = false;  // -m's last report made; its context after it goes on
    std::vector<std::string> m_ring;
    size_t m_ringStart = 0;
    size_t m_ringSize = 0;
    void Context(ILineSink& sink, bool marked, const char* text, size_t len);
    void KeepInRing(const char* text, size_t len);
    bool m_countOnly = false;     // see CountOnly
    bool m_countInverse = false;  // Scan counts the lines the plain test marks
    int64_t m_scanFrom = 0;       // the lines before Scan began
    // OPT_V as the scan applies it: off while it counts the plain marks.
    bool Inverted() const;
    // ScanHere with context: counts the lines from m_nPos on that hold no hit
    // and are not among the m_before before the next hit's line, as far as
    // the chunk holds whole lines. False when the sink stopped the scan.
    bool SkipToContext(ILineSink& sink);
    // Before a stream's read: true when the sink stopped the scan while the
    // stream had no bytes yet.
    bool StreamWaitStopped();
    // Hits count only as whole words (WholeWord), or as whole lines.
    bool WholeWords() const {
        return m_search.wholeLine || m_options.Option(SearchOption::WholeWord);
    }
    int64_t m_polledLine = 0;  // the last line polled after
    int64_t m_line = 0;        // lines handed out so far
    // The line being built: its text so far, its length, whether a window matched,
    // and its last bytes for windows across pieces (see KeepTail).
    // m_text and m_shown lie in the buffers after them, which hold a short
    // line in the reader itself and grow to the line limit only as far as
    // lines need (a report of whole lines keeps a small line small, and a
    // file of short lines costs no allocation).
    class Bytes {
      public:
        char* Data() { return m_heap != nullptr ? m_heap.get() : m_inline; }
        size_t Size() const { return m_size; }
        // Room for `bytes`, the first `keep` of those held now kept, from
        // wherever they lay; the rest is not cleared.
        char* Grow(size_t bytes, const char* from, size_t keep);

      private:
        char m_inline[kLineBufSize];
        std::unique_ptr<char[]> m_heap;
        size_t m_size = kLineBufSize;
    };
    char* m_text;
    Bytes m_textBuf;
    uint32_t m_textLen = 0;
    bool m_textLater = false;  // m_text stops short of the limit: see AppendText
    char* m_shown;
    Bytes m_shownBuf;
    // ScanHere's line, read line by line.
    std::string m_lineBuf;
    size_t m_limit = kLineLimit;
    // m_textBuf holds `bytes` and its NUL.
    void TextRoom(size_t bytes);
    uint64_t m_lineLen = 0;
    bool m_found = false;
    std::string m_tail;
    // The current line's first hit (kNoHit: none yet), its snip and whether
    // the snip still takes bytes, and the line's last bytes (KeepRecent).
    static constexpr uint64_t kNoHit = UINT64_MAX;
    uint64_t m_hitAt = kNoHit;
    uint64_t m_snipAt = 0;
    bool m_snipOpen = false;
    std::string m_snip;
    std::string m_recent;
    std::string m_join;  // scratch: the tail and the head of the next piece
    // A regular expression's line so far, from its offset m_rxAt on, the next
    // window's start, and the first hit's length. No candidate begins in
    // [m_rxWindow, m_rxFree); one begins at m_rxSeen (kNoHit: none known).
    std::string m_rxLine;
    uint64_t m_rxAt = 0;
    uint64_t m_rxWindow = 0;
    uint64_t m_rxFree = 0;
    uint64_t m_rxSeen = kNoHit;
    uint64_t m_hitLen = 0;
};
