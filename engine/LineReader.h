#pragma once
// Reads one searched file in chunks and tests its lines for the search string.
//
// Made, used and destroyed by the file scanner on the search worker thread, one
// reader per file. Two ways to read:
//   - ReadLine hands out one line at a time with its mark (m_bReport);
//   - Scan runs the whole file through a sink, reporting only the marked lines
//     and the 5000-line cancel points. It searches each chunk as a block and
//     counts line feeds in the same pass, so unmarked lines cost about what
//     one memchr over them costs.
// Both give exactly the same lines, marks, texts and progress updates, whether
// the file is read into the buffer or mapped (see ReadVia).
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
// leaves out. An empty search string marks every non-empty line. OPT_I and OPT_V
// are read from the form live: ReadLine reads them for every line, Scan for every
// chunk. Progress goes to the form's progress bar at line ends whose line feed
// sits at a chunk index that is a multiple of 80.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/File.h"
#include "platform/FileMap.h"

namespace tx::os {
class DirCursor;
}

// Bytes asked for by each read of a search. Measured on a 1 GB text file (warm
// cache, `bench/run.sh readsize`): 3000 bytes scan at 1.8 GB/s, 16 KiB at 4.8,
// 64 KiB at 6.6, 128 KiB at 7.2, and 256 KiB falls back to 2.2 once the buffer
// and the kernel's copy no longer share the L2 cache. 64 KiB stays clear of that
// edge on processors with smaller caches.
inline constexpr int32_t kReadSize = 64 * 1024;

// How a reader gets the file's bytes. Auto maps a file of at least
// kMapThreshold bytes and reads smaller ones through the buffer: on a warm
// cache a 64 KiB read costs more in the kernel's copy than in the search, and
// a map saves that copy, but a map's set-up and page faults cost more than the
// copy below about 2 MiB (measured: 1.5 MiB files 67 ms/GB read, 69 mapped;
// 2 MiB files 68 read, 33 mapped). Map and Buffer force one way, for tests.
enum class ReadVia { Auto, Buffer, Map };
inline constexpr uint64_t kMapThreshold = uint64_t{2} << 20;
// A mapped file is searched through windows of this size, each unmapped before
// the next is mapped, so memory stays flat however big the file is. From 4 MiB
// up the size makes no difference that shows; 1 MiB windows cost 25% more.
inline constexpr size_t kMapWindow = size_t{8} << 20;

// The longest line text handed to the report, and the line buffer it needs.
inline constexpr int32_t kLineLimit = 255;
inline constexpr int32_t kLineBufSize = kLineLimit + 1;

// Where Scan delivers what the scanner needs. Called on the reader's thread.
class ILineSink {
  public:
    virtual ~ILineSink() = default;
    // A marked line: its number (the first line is 1) and its text, which is the
    // line's first bytes up to kLineLimit, cut at the first NUL.
    virtual void OnReport(int32_t line, std::string_view text) = 0;
    // After every 5000th line, its row included. True stops the scan there.
    virtual bool OnPoll(int32_t line) = 0;
};

class LineReader {
  public:
    // The search string as the block search uses it: its bytes (A-Z lowered when
    // folding) and the two of them, the rarest in ordinary text, that are tested
    // at every position before a full compare: (byte | mask) == want.
    struct Needle {
        std::string bytes;
        bool fold = false;
        uint32_t off0 = 0, off1 = 0;
        unsigned char mask0 = 0, want0 = 0, mask1 = 0, want1 = 0;
    };

    // Opens `path` relative to `dir` and reads the first chunk. Never fails as an
    // operation: a file that cannot be opened yields no lines. `lent` is a buffer
    // of at least `readSize` bytes that outlives the reader, or null.
    //
    // A mapped file is cut into chunks of `readSize` bytes just as the reads
    // would cut it, so lines, marks and progress are those of the buffered way.
    // A file cut short under the map ends where its data ended, and one that
    // grows is read to its new end. `mapWindow` is for tests.
    LineReader(const tx::os::DirCursor& dir, const std::string& path, uint32_t fileSize,
               std::string_view search, int32_t readSize, char* lent, ReadVia via = ReadVia::Auto,
               size_t mapWindow = kMapWindow);
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;
    ~LineReader();

    // 1 when a line was stored in `buf` (at least limit + 1 bytes), 0 when there is
    // no further line. m_bReport is the new line's mark, 0 after a 0.
    int32_t ReadLine(char* buf, int32_t limit);

    // Reads the rest of the file, reporting marked lines and cancel points to
    // `sink`. Lines already taken with ReadLine are counted. Returns the number
    // of the last line handled.
    int32_t Scan(ILineSink& sink);

    int32_t m_nBufSize;
    char* m_pBuf;
    tx::os::File m_hFile;
    uint32_t m_nRead = 0;
    uint32_t m_nPos = 0;
    std::string m_strPattern;
    int32_t m_bReport = 0;
    int32_t m_bBorrowed = 0;
    uint32_t m_nConsumed = 0;
    // Unsigned, unlike the 32-bit halves' signed reading, so a file of 2 to 4 GiB
    // shows a rising percentage rather than a negative one.
    uint32_t m_nFileSize;

  private:
    enum class Source { Read, Map, ReadAt };

    void Refill();
    void RefillMapped();
    int32_t ReadLineHere(char* buf, int32_t limit);
    void ScanHere(ILineSink& sink);
    // The data ended under the map: no further line.
    void EndAfterFault();
    void Progress();
    // Window test of one piece of the current line, joined to the pieces before.
    bool MatchPiece(const char* p, size_t len, bool fold);
    void KeepTail(const char* p, size_t len);
    void StartLine();
    void AppendText(const char* p, size_t len);
    // Scan's block step over the rest of the current chunk. False when the sink
    // stopped the scan.
    bool ScanChunk(ILineSink& sink, bool invert);
    // The end of a line at m_nPos (its line feed, or the end of the data).
    bool EndLine(ILineSink& sink, bool marked, const char* text, size_t textLen, bool atLineFeed);
    // The lines ending at the line feeds from m_nPos up to `to`, none of them marked.
    bool CountLines(ILineSink& sink, uint32_t to);

    // The bytes of the current chunk: the read buffer, or a place in the map.
    const char* m_pData = nullptr;
    Source m_source = Source::Read;
    tx::os::FileWindow m_map;
    size_t m_nWindow = 0;       // bytes per map window, a whole number of chunks
    uint64_t m_nOffset = 0;     // file offset of the next chunk (Map, ReadAt)
    uint64_t m_nKnownSize = 0;  // the file's size when the window was mapped
    bool m_bFault = false;      // the map's data ended under it

    Needle m_exact;
    Needle m_folded;
    bool m_bNoMatch = false;  // the search string holds a line feed: no line has it
    bool m_bOpen = false;     // Scan stopped inside a line at the end of a chunk
    int64_t m_nLine = 0;      // lines handed out so far
    // The line being built: its text so far, its length, whether a window matched,
    // and its last (search length - 1) bytes for windows across pieces.
    char m_text[kLineBufSize];
    uint32_t m_nTextLen = 0;
    uint64_t m_nLineLen = 0;
    bool m_bFound = false;
    std::string m_tail;
    std::string m_join;  // scratch: the tail and the head of the next piece
};
