#include "engine/LineReader.h"

#include <xxhash.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

namespace {

constexpr size_t kSnipLimit = kLineLimit;

}  // namespace

LineReader::LineReader(tx::os::File file, uint64_t recordedSize, const SearchString& search,
                       const LiveOptions& options, int32_t readSize, char* lent, ReadRange range,
                       uint32_t preread)
    : m_nBufSize(readSize),
      m_pBuf(nullptr),
      m_hFile(std::move(file)),
      m_nFileSize(recordedSize),
      m_preread(lent != nullptr ? preread : kNoPreread),
      m_search(search),
      m_rx(search.regex.get()),
      m_options(options) {
    m_text = m_textBuf.Data();
    m_shown = m_shownBuf.Data();
    if (lent != nullptr) {
        m_pBuf = lent;
        m_bBorrowed = 1;
    }
    m_offset = range.begin;
    m_end = range.end;
    m_toLineEnd = range.how == RangeEnd::InLine;
    const bool ranged = range.begin != 0 || range.end != UINT64_MAX;
    // A range is read from its place, by reads at an offset.
    if (ranged) m_source = Source::ReadAt;
    if (m_source == Source::Read && m_pBuf == nullptr && m_nBufSize > 0) {
        m_pBuf = new (std::nothrow) char[static_cast<size_t>(m_nBufSize)];
    }
    Refill();
    m_nConsumed = 0;
}

struct LineReader::HashState {
    XXH3_state_t* state = XXH3_createState();
    ~HashState() { XXH3_freeState(state); }
};

void LineReader::HashLines() {
    if (m_hash == nullptr) m_hash = std::make_unique<HashState>();
}

void LineReader::WholeLineFacts(uint32_t start, size_t len, uint64_t hit) {
    m_facts = {ChunkBase() + start, len, hit, hit != kNoHit ? HitLen() : 0, 0};
    if (m_hash != nullptr) m_facts.hash = XXH3_64bits(m_data + start, len);
}

void LineReader::OpenLineFacts() {
    m_facts = {m_lineAt, m_lineLen, m_hitAt, m_hitAt != kNoHit ? HitLen() : 0, 0};
    if (m_hash != nullptr) m_facts.hash = XXH3_64bits_digest(m_hash->state);
}

void LineReader::HashStart(const char* p, size_t len) {
    if (m_hash == nullptr) return;
    XXH3_64bits_reset(m_hash->state);
    if (len > 0) XXH3_64bits_update(m_hash->state, p, len);
}

void LineReader::HashMore(const char* p, size_t len) {
    if (m_hash != nullptr && len > 0) XXH3_64bits_update(m_hash->state, p, len);
}

LineReader::~LineReader() {
    if (!m_bBorrowed) delete[] m_pBuf;
}

void LineReader::Refill() {
    m_nRead = 0;
    m_nPos = 0;
    m_data = m_pBuf;
    if (!m_hFile.IsOpen() || m_nBufSize <= 0) return;
    if (m_pBuf == nullptr) return;
    if (m_source == Source::Read) {
        if (m_readWhole) return;
        if (m_hFile.SizeAtOpen() == 0 && !m_hFile.IsStream() && m_readTotal >= kEndlessCap) {
            m_readError = EFBIG;
            return;
        }
        if (m_preread != kNoPreread) {
            m_nRead = m_preread;
            m_preread = kNoPreread;
        } else if (m_hFile.IsStream() && m_streamSink != nullptr && m_readTotal > 0 &&
                   StreamWaitStopped()) {
            m_stopped = true;
            return;
        } else {
            m_nRead = m_hFile.Read(m_pBuf, static_cast<uint32_t>(m_nBufSize));
        }
        m_readTotal += m_nRead;
        // A short read that brought the file to the size its open found: the
        // end is known, and no second read is made only to see it (one of the
        // two reads of every small file).
        const int64_t size = m_hFile.SizeAtOpen();
        if (m_nRead < static_cast<uint32_t>(m_nBufSize) && size >= 0 &&
            m_readTotal == static_cast<uint64_t>(size)) {
            m_readWhole = true;
        }
    } else {
        uint64_t left = m_end > m_offset ? m_end - m_offset : 0;
        if (left == 0 && m_toLineEnd) {
            // The range's end fell inside a line: it is read on to that line's
            // end, and not a byte further (the next range starts there).
            m_toLineEnd = false;
            if (m_lastByte != '\n') {
                m_seekLineFeed = true;
                m_end = UINT64_MAX;
                left = m_end - m_offset;
            }
        }
        if (m_seekLineFeed && m_ahead != nullptr) SkipAhead();
        auto want =
            static_cast<uint32_t>(std::min<uint64_t>(left, static_cast<uint64_t>(m_nBufSize)));
        if (m_readCap != 0) want = std::min(want, std::exchange(m_readCap, 0));
        m_nRead = want == 0 ? 0 : m_hFile.ReadAt(m_pBuf, want, m_offset);
        if (m_seekLineFeed && m_nRead > 0) {
            if (const void* lf = std::memchr(m_pBuf, '\n', m_nRead)) {
                const uint64_t at =
                    m_offset + static_cast<uint64_t>(static_cast<const char*>(lf) - m_pBuf);
                m_seekLineFeed = false;
                const uint64_t on = m_ahead != nullptr ? m_ahead->LineFeedAt(at) : 0;
                if (on > at + 1) {
                    // The lines after it are this range's too, up to `on`.
                    m_end = on;
                    m_toLineEnd = true;
                    m_nRead = static_cast<uint32_t>(std::min<uint64_t>(m_nRead, on - m_offset));
                } else {
                    m_end = at + 1;
                    m_nRead = static_cast<uint32_t>(m_end - m_offset);
                }
            } else if (m_ahead != nullptr) {
                m_ahead->ReadTo(m_offset + m_nRead);
            }
        }
        if (m_nRead > 0) m_lastByte = m_pBuf[m_nRead - 1];
        m_offset += m_nRead;
    }
}

void LineReader::SkipAhead() {
    // A hashed line is hashed from all its bytes.
    if (m_hash != nullptr) return;
    // Whatever is skipped is still a part of the line: its text must be whole
    // already (or be left to be read again, see AppendText), and a hit's snip
    // must have taken all its bytes.
    const uint64_t text = m_textLater ? 0 : std::max<uint64_t>(m_textRoom, m_limit);
    const size_t n = m_search.bytes.size();
    while (!m_snipOpen && m_lineLen >= text) {
        if (m_rx != nullptr && !m_found) {
            SkipWindows();
            return;
        }
        uint64_t begin = 0;
        uint64_t end = 0;
        bool noHit = false;
        if (!m_ahead->Clean(m_offset, begin, end, noHit) || end <= m_offset) return;
        if (m_found || m_search.noMatch) {
            // Nothing is tested any more: only the line feed is looked for, and
            // spans without one are passed over whole.
            m_lineLen += end - m_offset;
            m_nConsumed += end - m_offset;
            m_offset = end;
            continue;
        }
        // Every window left untested by the skip must lie inside the span: those
        // that end after m_offset - 2 (a whole-word test decides the one ending
        // just before it by the byte at it) and begin before the point the reads
        // go on from. That point leaves room for a hit's snip of bytes before it
        // (kSnipBefore) in what is read again; the line's tail is read again
        // from there, with windows that lie inside the span, so it is rebuilt.
        const uint64_t back = kSnipBefore + n + 2;
        if (!noHit || m_offset < begin + n + 1 || end - begin < back) return;
        const uint64_t to = end - back;
        if (to <= m_offset) return;
        m_lineLen += to - m_offset;
        m_nConsumed += to - m_offset;
        m_offset = to;
        m_tail.clear();
        m_recent.clear();
        // Just past the span's end, so the span after it is asked for next.
        m_readCap = static_cast<uint32_t>(std::min<uint64_t>(back + n + 1, m_nBufSize));
        return;
    }
}

void LineReader::Progress(ILineSink* sink) {
    if (m_nPos % kProgressStep != 0 || sink == nullptr) return;
    // A file that grew since it was listed would go past 100 (or divide by a
    // recorded 0); the bar holds 0-100, so it stops there.
    double percent = 100.0;
    if (m_nFileSize != 0) {
        percent = std::min(
            100.0, static_cast<double>(m_nConsumed) / static_cast<double>(m_nFileSize) * 100.0);
    }
    sink->OnProgress(static_cast<int32_t>(percent));
}

bool LineReader::Report(ILineSink& sink, int64_t line, std::string_view text) {
    if (m_countInverse) {
        // A line the plain test marks: one the inverted count leaves out.
        ++m_reports;
        return false;
    }
    const bool limited = m_maxReports >= 0;
    if (limited && m_reports >= m_maxReports) {
        m_stopped = true;
        return true;
    }
    ++m_reports;
    // The snip of the line's first hit, when it ends past the text; a binary
    // line's text (ShownText's own) says where the hit is instead.
    LineSnip snip;
    if (m_hitAt != kNoHit && m_hitAt + HitLen() > m_limit && !m_snip.empty() &&
        text.data() != m_shown) {
        snip = {m_snipAt, m_snip, m_snipAt + m_snip.size() < m_lineLen};
    }
    if (sink.OnReportLine(line, text, snip, m_facts)) m_stopped = true;
    if (limited && m_reports >= m_maxReports) {
        // The last report allowed: its context after it still comes, as grep's.
        if (m_after > 0) {
            m_trailing = true;
        } else {
            m_stopped = true;
        }
    }
    return m_stopped;
}

bool LineReader::PollLine(ILineSink& sink, int64_t line) {
    // A step made again after a fault passes cancel points it polled already.
    if (line <= m_polledLine) return false;
    m_polledLine = line;
    if (sink.OnPoll(line)) m_stopped = true;
    return m_stopped;
}

bool LineReader::PollBytes(ILineSink& sink, uint64_t bytes, bool noLineFeed) {
    m_sincePoll += bytes;
    if (!noLineFeed && m_sincePoll < kPollBytes) return false;
    m_sincePoll = 0;
    if (sink.OnPollBytes()) m_stopped = true;
    return m_stopped;
}

void LineReader::SetContext(int64_t before, int64_t after) {
    m_before = std::max<int64_t>(before, 0);
    m_after = std::max<int64_t>(after, 0);
    // One buffer per line kept, made once: none is allocated per line.
    m_ring.assign(static_cast<size_t>(m_before), std::string());
    for (std::string& s : m_ring) s.reserve(kLineBufSize);
}

bool LineReader::StreamWaitStopped() {
    // A stream's next read may wait for its writer (`tail -f`): while no byte
    // comes, the rows found so far go out, as soon as the file is at the head
    // of the order, and a cancel is seen, every 20 ms. The writer wakes the
    // wait with its bytes or its end.
    for (;;) {
        if (m_streamSink->OnPollBytes()) return true;
        if (m_hFile.WaitReadable(20)) return false;
    }
}

void LineReader::SetLineLimit(size_t limit) {
    m_limit = std::clamp<size_t>(limit, 1, kLongestLineLimit);
}

char* LineReader::Bytes::Grow(size_t bytes, const char* from, size_t keep) {
    auto grown = std::make_unique_for_overwrite<char[]>(bytes);
    std::memcpy(grown.get(), from, keep);
    m_heap = std::move(grown);
    m_size = bytes;
    return m_heap.get();
}

void LineReader::TextRoom(size_t bytes) {
    if (m_textBuf.Size() > bytes) return;
    const size_t size = std::max(bytes + 1, std::min(m_textBuf.Size() * 2, m_limit + 1));
    m_text = m_textBuf.Grow(size, m_text, m_textLen);
}

void LineReader::Context(ILineSink& sink, bool marked, const char* text, size_t len) {
    if (marked) {
        // The lines kept before it, oldest first, then the report itself.
        for (size_t k = 0; k < m_ringSize; ++k) {
            const std::string& kept = m_ring[(m_ringStart + k) % m_ring.size()];
            sink.OnContext(m_line - static_cast<int64_t>(m_ringSize - k),
                           ShownText(kept.data(), kept.size()));
        }
        m_ringSize = 0;
        m_afterLeft = m_after;
        return;
    }
    if (m_afterLeft > 0) {
        --m_afterLeft;
        sink.OnContext(m_line, ShownText(text, len));
        return;
    }
    KeepInRing(text, len);
}

void LineReader::KeepInRing(const char* text, size_t len) {
    if (m_ring.empty()) return;
    const size_t slot = (m_ringStart + m_ringSize) % m_ring.size();
    m_ring[slot].assign(text, len);
    if (m_ringSize < m_ring.size()) {
        ++m_ringSize;
    } else {
        m_ringStart = (m_ringStart + 1) % m_ring.size();
    }
}

void LineReader::KeepBefore(std::string_view line) {
    KeepInRing(line.data(), std::min(line.size(), m_limit));
}

void LineReader::ContextPastEnd(ILineSink& sink) {
    if (m_afterLeft <= 0 || m_stopped || m_lineOpen || m_source != Source::ReadAt) return;
    // The range's last line ended where its next read would have begun: the
    // reads go on from there, line by line, to the file's end at most.
    m_end = UINT64_MAX;
    m_toLineEnd = false;
    m_seekLineFeed = false;
    m_ahead = nullptr;
    if (m_lineBuf.size() < kLineBufSize) m_lineBuf.resize(kLineBufSize);
    Refill();
    while (m_afterLeft > 0 &&
           ReadLineHere(m_lineBuf.data(), static_cast<int32_t>(m_limit), &sink) != 0 &&
           m_bReport == 0) {
        --m_afterLeft;
        sink.OnContext(m_line, ShownText(m_lineBuf.data(), m_stored));
    }
}

std::string_view LineReader::ShownText(const char* text, size_t len) {
    const void* nul = m_search.rawLines ? nullptr : std::memchr(text, 0, len);
    if (nul == nullptr) return {text, len};
    // A binary line: what comes after the NUL is not text to show, and the
    // string may lie there, so the row says where it is.
    const auto before = static_cast<size_t>(static_cast<const char*>(nul) - text);
    const char* hit = nullptr;
    MatchSpan span;
    if (m_rx != nullptr) {
        const MatchMode mode{m_options.Option(SearchOption::IgnoreCase),
                             m_options.Option(SearchOption::WholeWord)};
        if (!m_options.Option(SearchOption::Invert) && m_rx->FirstHit({text, len}, 0, mode, span)) {
            hit = text + span.begin;
        }
    } else if (!m_options.Option(SearchOption::Invert) && !m_search.bytes.empty() &&
               !m_search.noMatch) {
        const Needle& nd = m_search.For(m_options.Option(SearchOption::IgnoreCase));
        hit = WholeWords() ? FindWord(text, len, nd, kNoByte, len < m_limit) : Find(text, len, nd);
    }
    char mark[64];
    int n = hit != nullptr
                ? std::snprintf(mark, sizeof mark, " [binary line: the string at byte %zu]",
                                static_cast<size_t>(hit - text) + 1)
                : std::snprintf(mark, sizeof mark, " [binary line]");
    const auto markLen = static_cast<size_t>(n);
    const size_t keep = std::min(before, std::max(m_limit, markLen) - markLen);
    if (m_shownBuf.Size() <= keep + markLen) {
        // `text` may lie in the old buffer: it grows into a new one first.
        m_shown = m_shownBuf.Grow(keep + markLen + 1, text, keep);
    } else {
        std::memmove(m_shown, text, keep);
    }
    std::memcpy(m_shown + keep, mark, markLen);
    return {m_shown, keep + markLen};
}

void LineReader::StartLine() {
    m_textLen = 0;
    m_textLater = false;
    m_lineLen = 0;
    m_found = false;
    m_tail.clear();
    m_hitAt = kNoHit;
    m_snipOpen = false;
    m_recent.clear();
    m_rxLine.clear();
    m_rxAt = 0;
    m_rxWindow = 0;
    m_rxFree = 0;
    m_rxSeen = kNoHit;
    m_hitLen = 0;
}

void LineReader::Piece(const char* p, size_t len, bool fold, bool word, bool last) {
    if (m_found) {
        if (m_snipOpen) GoOnSnip(p, len);
        return;
    }
    if (m_rx != nullptr) {
        RegexPiece(p, len, fold, word, last);
        return;
    }
    m_found = MatchPiece(p, len, fold, word, last);
    if (m_found) {
        CatchSnip(p, len);
    } else if (!last) {
        KeepRecent(p, len);
    }
}

void LineReader::RegexPiece(const char* p, size_t len, bool fold, bool word, bool last) {
    if (len > 0) m_rxLine.append(p, len);
    for (;;) {
        // The next window is decided once the byte after it is known (whether
        // `$` or a boundary holds before that byte depends on it), or the line
        // has ended; `text` holds it with the bytes beside it.
        const uint64_t have = m_rxAt + m_rxLine.size();
        const uint64_t windowEnd = m_rxWindow + kRegexWindow;
        const bool final = have <= windowEnd;
        if (final && !last) return;
        const auto from = static_cast<size_t>(m_rxWindow - m_rxAt);
        const auto to = static_cast<size_t>((final ? have : windowEnd) - m_rxAt);
        const std::string_view text(m_rxLine.data(), std::min(m_rxLine.size(), to + 1));
        MatchSpan hit;
        if (m_rx->FirstCandidate(text.data() + from, to - from, fold) != nullptr &&
            m_rx->FirstHitIn(text, from, to, {fold, word}, hit)) {
            m_found = true;
            m_hitAt = m_rxAt + hit.begin;
            m_hitLen = hit.end - hit.begin;
            // The snip comes from the kept bytes, as if they were one piece.
            const uint64_t piece = m_lineLen;
            m_lineLen = m_rxAt;
            m_recent.clear();
            CatchSnip(m_rxLine.data(), m_rxLine.size());
            m_lineLen = piece;
            m_rxLine.clear();
            return;
        }
        if (final) return;
        NextWindow(m_rxWindow + kRegexStep);
    }
}

void LineReader::NextWindow(uint64_t start) {
    m_rxWindow = start;
    // The byte before it is kept: `^` does not hold after it, `\b` looks at it.
    const uint64_t keep = start - 1;
    if (keep <= m_rxAt) return;
    m_rxLine.erase(0, static_cast<size_t>(std::min<uint64_t>(keep - m_rxAt, m_rxLine.size())));
    m_rxAt = keep;
}

void LineReader::SkipWindows() {
    const size_t n = m_rx->CandidateLength();
    // Without candidates any window may hold a hit; with one seen in the next
    // window that window is searched.
    if (n == 0 || (m_rxSeen != kNoHit && m_rxSeen >= m_rxWindow)) return;
    uint64_t free = std::max(m_rxFree, m_rxWindow);
    if (free + n <= m_lineLen) {
        // The bytes read so far: where no candidate lies whole in them, none begins.
        const char* from = m_rxLine.data() + (free - m_rxAt);
        if (const char* c = m_rx->FirstCandidate(from, m_lineLen - free, true)) {
            m_rxSeen = free + static_cast<uint64_t>(c - from);
            m_rxFree = m_rxSeen;
            return;
        }
        free = m_lineLen - n + 1;
    }
    // Then the spans the covered pieces' workers vouch for, one after the other.
    uint64_t at = m_lineAt + free;
    uint64_t begin = 0;
    uint64_t end = 0;
    bool noHit = false;
    while (m_ahead->Clean(at, begin, end, noHit) && noHit && end > at) at = end;
    free = at - m_lineAt;
    m_rxFree = free;
    // The windows that lie whole where no candidate begins hold no hit: the
    // next one that does not is searched, from the byte before it on.
    if (free < m_rxWindow + kRegexWindow) return;
    const uint64_t next =
        m_rxWindow + ((free - m_rxWindow - kRegexWindow) / kRegexStep + 1) * kRegexStep;
    if (next - 1 <= m_lineLen) {
        NextWindow(next);
        return;
    }
    // Its bytes come after a span no one reads: the reads go on from there,
    // the spans vouched to hold no line feed either.
    const uint64_t skip = next - 1 - m_lineLen;
    m_lineLen += skip;
    m_nConsumed += skip;
    m_offset += skip;
    m_rxLine.clear();
    m_rxAt = next - 1;
    m_rxWindow = next;
    m_tail.clear();
    m_recent.clear();
}

void LineReader::CatchSnip(const char* p, size_t len) {
    const auto n = static_cast<size_t>(HitLen());
    if (m_hitAt == kNoHit || m_hitAt + n <= std::max(kSnipLimit, m_limit)) return;
    // Up to kSnipBefore bytes before the hit, as long as the hit still fits.
    uint64_t before = std::min<uint64_t>(m_hitAt, kSnipBefore);
    if (n + before > kSnipLimit) before = n >= kSnipLimit ? 0 : kSnipLimit - n;
    const uint64_t piece = m_lineLen;  // the piece's offset in the line
    const uint64_t recentAt = piece - m_recent.size();
    m_snipAt = std::max(m_hitAt - before, recentAt);
    m_snip.clear();
    if (m_snipAt < piece) m_snip.assign(m_recent, static_cast<size_t>(m_snipAt - recentAt));
    if (m_snip.size() > kSnipLimit) m_snip.resize(kSnipLimit);
    const size_t from = m_snipAt > piece ? static_cast<size_t>(m_snipAt - piece) : 0;
    if (from < len) m_snip.append(p + from, std::min(len - from, kSnipLimit - m_snip.size()));
    m_snipOpen = m_snip.size() < kSnipLimit;
}

void LineReader::GoOnSnip(const char* p, size_t len) {
    m_snip.append(p, std::min(len, kSnipLimit - m_snip.size()));
    m_snipOpen = m_snip.size() < kSnipLimit;
}

void LineReader::KeepRecent(const char* p, size_t len) {
    const size_t keep = kSnipBefore + m_search.bytes.size() + 1;
    if (len >= keep) {
        m_recent.assign(p + len - keep, keep);
        return;
    }
    m_recent.append(p, len);
    if (m_recent.size() > keep) m_recent.erase(0, m_recent.size() - keep);
}

void LineReader::AppendText(const char* p, size_t len) {
    size_t take = std::min<size_t>(len, m_limit - m_textLen);
    if (take == 0) return;
    // Past its first kLineLimit bytes, the text of a line that runs over reads
    // is read again from the file when the line turns out to be marked: most
    // such lines (a binary file's, a minified one's) are not, and copying each
    // whole cost more than the search of it. A stream cannot be read again,
    // nor a pseudo file whose bytes may change between two reads.
    if (m_textLen + take > kLineLimit && !m_hFile.IsStream() && m_hFile.SizeAtOpen() > 0) {
        m_textLater = true;
        take = m_textLen < kLineLimit ? kLineLimit - m_textLen : 0;
        if (take == 0) return;
    }
    TextRoom(m_textLen + take);
    std::memcpy(m_text + m_textLen, p, take);
    m_textLen += static_cast<uint32_t>(take);
}

void LineReader::TextAgain() {
    if (!m_textLater || m_countOnly) return;
    m_textLater = false;
    const auto want = static_cast<size_t>(std::min<uint64_t>(m_lineLen, m_limit));
    if (want <= m_textLen) return;
    TextRoom(want);
    // A file cut short since its bytes were searched leaves the text as far as it still goes.
    m_textLen += static_cast<uint32_t>(
        tx::os::ReadAllAt(m_hFile, m_text + m_textLen, want - m_textLen, m_lineAt + m_textLen));
}

void LineReader::KeepTail(const char* p, size_t len, bool word) {
    const size_t keep = word ? m_search.bytes.size() + 1 : m_search.bytes.size() - 1;
    // Made room for at a file's first line that runs over reads, not for every
    // file: it appends before it trims, and a whole-word join is this tail and
    // search-length bytes.
    if (m_tail.capacity() < 2 * keep + 2) {
        m_tail.reserve(2 * keep + 2);
        m_join.reserve(2 * keep + 2);
    }
    if (len >= keep) {
        m_tail.assign(p + len - keep, keep);
        return;
    }
    m_tail.append(p, len);
    if (m_tail.size() > keep) m_tail.erase(0, m_tail.size() - keep);
}

bool LineReader::MatchPiece(const char* p, size_t len, bool fold, bool word, bool last) {
    const size_t n = m_search.bytes.size();
    if (n == 0) return len > 0;
    if (m_search.noMatch) return false;
    const Needle& nd = m_search.For(fold);
    if (word) return MatchWordPiece(p, len, nd, last);
    if (len == 0) return false;
    if (!m_tail.empty()) {
        // Windows that begin in the pieces before and end in this one.
        m_join.assign(m_tail);
        m_join.append(p, std::min(len, n - 1));
        if (const char* hit = Find(m_join.data(), m_join.size(), nd)) {
            m_hitAt = m_lineLen - m_tail.size() + static_cast<uint64_t>(hit - m_join.data());
            return true;
        }
    }
    if (const char* hit = Find(p, len, nd)) {
        m_hitAt = m_lineLen + static_cast<uint64_t>(hit - p);
        return true;
    }
    KeepTail(p, len, false);
    return false;
}

// A window is decided once the byte after it is known, or the line has ended:
// those that begin in the kept tail (at most n + 1 bytes, so the byte before
// each is there too) are tested on the tail joined to this piece's first n
// bytes, the rest on the piece itself. A tail shorter than n + 1 bytes is the
// whole line so far, so its start is the line's.
bool LineReader::MatchWordPiece(const char* p, size_t len, const Needle& nd, bool last) {
    const size_t n = nd.bytes.size();
    const size_t kept = m_tail.size();
    if (kept > 0) {
        m_join.assign(m_tail);
        m_join.append(p, std::min(len, n));
        const size_t from = kept > n ? kept - n : 0;
        const int before = from == 0 ? kNoByte : static_cast<unsigned char>(m_join[from - 1]);
        const char* hit =
            FindWord(m_join.data() + from, m_join.size() - from, nd, before, last && len <= n);
        if (hit != nullptr && hit < m_join.data() + kept) {
            m_hitAt = m_lineLen - kept + static_cast<uint64_t>(hit - m_join.data());
            return true;
        }
    }
    if (len == 0) return false;
    const int before = kept == 0 ? kNoByte : static_cast<unsigned char>(m_tail.back());
    if (const char* hit = FindWord(p, len, nd, before, last)) {
        m_hitAt = m_lineLen + static_cast<uint64_t>(hit - p);
        return true;
    }
    KeepTail(p, len, true);
    return false;
}

int32_t LineReader::ReadLine(char* buf, int32_t limit, ILineSink* progress) {
    return ReadLineHere(buf, limit, progress);
}

int32_t LineReader::ReadLineHere(char* buf, int32_t limit, ILineSink* sink) {
    m_bReport = 0;
    if (!m_hFile.IsOpen() || m_nRead == 0 || m_stopped) return 0;
    const size_t room = static_cast<size_t>(std::max(limit, 0));
    m_textRoom = static_cast<uint32_t>(room);
    StartLine();
    m_lineAt = ChunkBase() + m_nPos;
    HashStart(nullptr, 0);
    size_t stored = 0;
    bool ended = false;
    const bool fold = m_options.Option(SearchOption::IgnoreCase);
    const bool word = WholeWords();
    for (;;) {
        if (m_nPos >= m_nRead) {
            Refill();
            if (m_nRead == 0) {
                ended = true;
                // The line ends with the file: a window at its end is whole.
                if (!m_found && (word || m_rx != nullptr) && m_lineLen > 0) {
                    Piece(nullptr, 0, fold, word, true);
                }
                break;
            }
            if (sink != nullptr && PollBytes(*sink, m_nRead, false)) {
                buf[stored] = '\0';
                return 0;
            }
        }
        const char* p = m_data + m_nPos;
        const size_t avail = m_nRead - m_nPos;
        const char* lf = static_cast<const char*>(std::memchr(p, '\n', avail));
        const size_t len = lf != nullptr ? static_cast<size_t>(lf - p) : avail;
        const size_t take = std::min(len, room - stored);
        if (buf == m_lineBuf.data() && m_lineBuf.size() <= stored + take) {
            m_lineBuf.resize(std::max(stored + take + 1, std::min(m_lineBuf.size() * 2, room + 1)));
            buf = m_lineBuf.data();
        }
        std::memcpy(buf + stored, p, take);
        stored += take;
        Piece(p, len, fold, word, lf != nullptr);
        HashMore(p, len);
        m_lineLen += len;
        m_nConsumed += len;
        m_nPos += static_cast<uint32_t>(len);
        if (lf != nullptr) break;
        // A line that goes on past a whole read: Scan's cancel may not wait for it.
        if (sink != nullptr && PollBytes(*sink, 0, true)) {
            buf[stored] = '\0';
            return 0;
        }
    }
    buf[stored] = '\0';
    m_stored = static_cast<uint32_t>(stored);
    if (ended && m_lineLen == 0) return 0;
    OpenLineFacts();
    Progress(sink);
    if (!ended) ++m_nPos;
    ++m_line;
    const bool invert = m_options.Option(SearchOption::Invert);
    m_bReport = m_found != invert ? 1 : 0;
    return 1;
}

bool LineReader::Inverted() const {
    return !m_countInverse && m_options.Option(SearchOption::Invert);
}

int64_t LineReader::Scan(ILineSink& sink) {
    // Counting inverted marks costs a count of line feeds and a block search,
    // not a line-by-line read.
    m_countInverse = m_countOnly && m_options.Option(SearchOption::Invert) &&
                     (m_rx != nullptr || !m_search.bytes.empty()) && m_before == 0 &&
                     m_after == 0 && m_maxReports < 0;
    m_scanFrom = m_line - m_reports;
    if (m_hFile.IsStream()) m_streamSink = &sink;
    ScanHere(sink);
    return m_line;
}

void LineReader::ScanHere(ILineSink& sink) {
    while (m_hFile.IsOpen() && !m_stopped) {
        if (m_nPos >= m_nRead) {
            // A zero-length first read means an empty file; any later one ends
            // the line Scan's block step left open.
            if (m_nRead == 0 && !m_lineOpen) break;
            Refill();
            if (m_nRead == 0) {
                if (!m_lineOpen) break;
                m_lineOpen = false;
                const bool word = WholeWords();
                if (!m_found && (m_rx != nullptr || word)) {
                    Piece(nullptr, 0, m_options.Option(SearchOption::IgnoreCase), word, true);
                }
                OpenLineFacts();
                const bool marked = m_found != Inverted();
                if (marked) TextAgain();
                EndLine(sink, marked, m_text, m_textLen, false);
                break;
            }
            if (PollBytes(sink, m_nRead, false)) break;
        }
        const bool invert = Inverted();
        const bool word = WholeWords();
        const bool context = m_before > 0 || m_after > 0;
        if (m_lineOpen || (!invert && (m_rx != nullptr || !m_search.bytes.empty()) && !context)) {
            ScanChunk(sink, invert, word);
            continue;
        }
        // With context, the lines that neither hold a hit nor lie near one are
        // only counted: the block search finds the next hit, and the lines
        // before its line but the last m_before are passed over.
        if (context && !invert && !m_search.bytes.empty() && !m_search.noMatch &&
            m_afterLeft == 0 && !m_trailing && !SkipToContext(sink)) {
            break;
        }
        if (m_nPos >= m_nRead) continue;
        // Inverted or empty searches report most lines anyway: line by line.
        // The line buffer is made here, as the block step needs none.
        if (m_lineBuf.size() < kLineBufSize) m_lineBuf.resize(kLineBufSize);
        if (ReadLineHere(m_lineBuf.data(), static_cast<int32_t>(m_limit), &sink) == 0) break;
        const char* line = m_lineBuf.data();
        if (m_trailing) {
            // Past the last report -m allows: the lines after it, marked or
            // not, are its context, and the scan ends with them.
            if (m_afterLeft-- > 0) sink.OnContext(m_line, ShownText(line, m_stored));
            if (m_afterLeft <= 0) {
                m_stopped = true;
                break;
            }
        } else {
            if (context) Context(sink, m_bReport != 0, line, m_stored);
            if (m_bReport != 0 && Report(sink, m_line, ShownText(line, m_stored))) break;
        }
        if (m_line % kPollLines == 0 && PollLine(sink, m_line)) break;
    }
}
bool LineReader::SkipToContext(ILineSink& sink) {
    const char* buf = m_data;
    const Needle& nd = m_search.For(m_options.Option(SearchOption::IgnoreCase));
    const char* hit = Find(buf + m_nPos, m_nRead - m_nPos, nd);
    // Whole lines only: up to the hit's line, or to the last line feed.
    const char* to = hit != nullptr
                         ? LastLineFeed(buf + m_nPos, static_cast<size_t>(hit - buf) - m_nPos)
                         : LastLineFeed(buf + m_nPos, m_nRead - m_nPos);
    if (to == nullptr) return true;
    const auto limit = static_cast<uint32_t>(to + 1 - buf);
    // The lines kept before a hit: m_before of them back from `limit`.
    uint32_t from = limit;
    for (int64_t k = 0; k <= m_before; ++k) {
        const char* lf = from > m_nPos ? LastLineFeed(buf + m_nPos, from - m_nPos) : nullptr;
        if (lf == nullptr) return true;  // fewer lines than that: none passed over
        from = static_cast<uint32_t>(lf - buf);
        if (k < m_before) continue;
        from += 1;
    }
    if (from <= m_nPos) return true;
    // The lines kept so far lie before those passed over: they are no context.
    m_ringSize = 0;
    return CountLines(sink, from);
}

bool LineReader::EndLine(ILineSink& sink, bool marked, const char* text, size_t textLen,
                         bool atLineFeed) {
    Progress(&sink);
    if (atLineFeed) ++m_nPos;
    ++m_line;
    if (marked &&
        Report(sink, m_line, m_countOnly ? std::string_view{} : ShownText(text, textLen))) {
        return false;
    }
    return m_line % kPollLines != 0 || !PollLine(sink, m_line);
}

bool LineReader::CountLines(ILineSink& sink, uint32_t to) {
    const char* buf = m_data;
    uint32_t pos = m_nPos;
    // The next chunk index at which a line feed would move the progress bar.
    uint32_t step = (pos + kProgressStep - 1) / kProgressStep * kProgressStep;
    while (pos < to) {
        step = NextStepAtLineFeed(buf, step, to);
        const uint32_t end = std::min(step, to);
        const uint64_t lines = CountLineFeeds(buf + pos, end - pos);
        m_nConsumed += (end - pos) - lines;
        // Cancel points among these lines, each after its line.
        for (int64_t poll = (m_line / kPollLines + 1) * kPollLines;
             poll <= m_line + static_cast<int64_t>(lines); poll += kPollLines) {
            if (PollLine(sink, poll)) {
                m_line = poll;
                return false;
            }
        }
        m_line += static_cast<int64_t>(lines);
        pos = end;
        if (end == to) break;
        m_nPos = end;  // on the line feed at a progress step
        if (!EndLine(sink, false, nullptr, 0, true)) return false;
        pos = m_nPos;
        step += kProgressStep;
    }
    m_nPos = to;
    return true;
}

LineReader::Step LineReader::GoOnWithOpenLine(ILineSink& sink, bool invert, bool fold, bool word) {
    const char* p = m_data + m_nPos;
    const char* lf = static_cast<const char*>(std::memchr(p, '\n', m_nRead - m_nPos));
    const size_t len = lf != nullptr ? static_cast<size_t>(lf - p) : m_nRead - m_nPos;
    AppendText(p, len);
    Piece(p, len, fold, word, lf != nullptr);
    HashMore(p, len);
    m_lineLen += len;
    m_nConsumed += len;
    m_nPos += static_cast<uint32_t>(len);
    // A whole read without a line feed: the cancel may not wait for one.
    if (lf == nullptr) return PollBytes(sink, 0, true) ? Step::Stop : Step::ChunkDone;
    m_lineOpen = false;
    OpenLineFacts();
    const bool marked = m_found != invert;
    if (marked) TextAgain();
    if (!EndLine(sink, marked, m_text, m_textLen, true)) return Step::Stop;
    // The rest of the chunk waits for the line-by-line path.
    return invert ? Step::ChunkDone : Step::GoOn;
}

bool LineReader::ScanChunkRegex(ILineSink& sink, bool invert, bool word) {
    const bool fold = m_options.Option(SearchOption::IgnoreCase);
    const char* buf = m_data;
    const uint32_t size = m_nRead;
    if (m_lineOpen) {
        const Step step = GoOnWithOpenLine(sink, invert, fold, word);
        if (step != Step::GoOn) return step == Step::ChunkDone;
    }
    // m_nPos starts a line. The whole lines of the rest end at its last line
    // feed; the expression goes over them as one block.
    const char* lastLf = LastLineFeed(buf + m_nPos, size - m_nPos);
    const uint32_t whole = lastLf != nullptr ? static_cast<uint32_t>(lastLf - buf) : 0;
    while (lastLf != nullptr && m_nPos <= whole) {
        MatchSpan hit;
        if (!m_rx->FindInBlock(buf + m_nPos, whole - m_nPos, {fold, word}, hit)) break;
        const uint32_t at = m_nPos + static_cast<uint32_t>(hit.begin);
        const char* before = LastLineFeed(buf + m_nPos, at - m_nPos);
        const uint32_t start = before != nullptr ? static_cast<uint32_t>(before + 1 - buf) : m_nPos;
        if (start > m_nPos && !CountLines(sink, start)) return false;
        const char* lf = static_cast<const char*>(std::memchr(buf + at, '\n', size - at));
        const uint32_t end = static_cast<uint32_t>(lf - buf);
        const uint32_t len = end - start;
        m_nConsumed += end - m_nPos;
        m_nPos = end;
        m_hitAt = at - start;
        m_hitLen = hit.end - hit.begin;
        if (len > m_limit) {
            // A long line: its snip, taken from the chunk.
            m_recent.clear();
            m_lineLen = 0;
            CatchSnip(buf + start, len);
            m_lineLen = len;
        }
        WholeLineFacts(start, len, m_hitAt);
        if (!EndLine(sink, true, buf + start, std::min<size_t>(len, m_limit), true)) {
            return false;
        }
    }
    const char* last = LastLineFeed(buf + m_nPos, size - std::min(size, m_nPos));
    const uint32_t start =
        last != nullptr ? static_cast<uint32_t>(last + 1 - buf) : std::min(size, m_nPos);
    if (start > m_nPos && !CountLines(sink, start)) return false;
    if (start < size) {
        const uint32_t len = size - start;
        StartLine();
        AppendText(buf + start, len);
        RegexPiece(buf + start, len, fold, word, false);
        m_lineLen = len;
        m_nConsumed += size - std::max(start, m_nPos);
        m_lineOpen = true;
        m_openLineAt = m_offset - m_nRead + start;
        m_lineAt = ChunkBase() + start;
        HashStart(buf + start, len);
    }
    m_nPos = size;
    return true;
}

bool LineReader::ScanChunk(ILineSink& sink, bool invert, bool word) {
    if (m_rx != nullptr) return ScanChunkRegex(sink, invert, word);
    const bool fold = m_options.Option(SearchOption::IgnoreCase);
    const char* buf = m_data;
    const uint32_t size = m_nRead;

    if (m_lineOpen) {
        const Step step = GoOnWithOpenLine(sink, invert, fold, word);
        if (step != Step::GoOn) return step == Step::ChunkDone;
    }

    const size_t n = m_search.bytes.size();
    const Needle& nd = m_search.For(fold);
    // Where the line that m_nPos is in began. The skim leaves m_nPos inside a
    // line, with the bytes before it counted.
    uint32_t lineStart = m_nPos;
    while (m_nPos < size && !m_search.noMatch) {
        const char* hit = nullptr;
        if (CanSkim()) {
            const auto room =
                static_cast<uint64_t>((m_line / kPollLines + 1) * kPollLines - m_line);
            uint64_t lines = 0;
            const uint32_t stop = Skim(buf, m_nPos, size, nd, room, lines, lineStart);
            m_nConsumed += (stop - m_nPos) - lines;
            m_line += static_cast<int64_t>(lines);
            m_nPos = stop;
            if (size - m_nPos >= n + 63) {
                // The block it stopped at: a window may start in it, or a
                // progress index or cancel point falls in it.
                hit = Find(buf + m_nPos, 63 + n, nd);
                if (hit == nullptr) {
                    const char* last = LastLineFeed(buf + m_nPos, 64);
                    if (!CountLines(sink, m_nPos + 64)) return false;
                    if (last != nullptr) lineStart = static_cast<uint32_t>(last + 1 - buf);
                    continue;
                }
            }
        }
        if (hit == nullptr) hit = Find(buf + m_nPos, size - m_nPos, nd);
        if (hit == nullptr) break;
        const char* before = LastLineFeed(buf + m_nPos, static_cast<size_t>(hit - buf) - m_nPos);
        const uint32_t start =
            before != nullptr ? static_cast<uint32_t>(before + 1 - buf) : lineStart;
        if (start > m_nPos && !CountLines(sink, start)) return false;
        const char* lf = static_cast<const char*>(std::memchr(hit + n, '\n', buf + size - hit - n));
        const uint32_t end = lf != nullptr ? static_cast<uint32_t>(lf - buf) : size;
        const uint32_t len = end - start;
        m_nConsumed += end - m_nPos;
        m_nPos = end;
        if (lf == nullptr) {
            StartLine();
            AppendText(buf + start, len);
            // A whole-word hit may still wait for the byte after it.
            if (word) {
                Piece(buf + start, len, fold, true, false);
            } else {
                m_found = true;
                m_hitAt = static_cast<uint64_t>(hit - (buf + start));
                CatchSnip(buf + start, len);
            }
            m_lineLen = len;
            m_lineOpen = true;
            m_openLineAt = m_offset - m_nRead + start;
            m_lineAt = ChunkBase() + start;
            HashStart(buf + start, len);
            return true;
        }
        // The line lies whole in the chunk: the hit is a whole word, or another is.
        const char* first = word ? FindWord(buf + start, len, nd, kNoByte, true) : hit;
        const bool marked = first != nullptr;
        m_hitAt = kNoHit;
        if (marked && len > m_limit) {
            // A long line: its snip, taken from the chunk.
            m_recent.clear();
            m_lineLen = 0;
            m_hitAt = static_cast<uint64_t>(first - (buf + start));
            CatchSnip(buf + start, len);
            m_lineLen = len;
        }
        WholeLineFacts(start, len, marked ? static_cast<uint64_t>(first - (buf + start)) : kNoHit);
        if (!EndLine(sink, marked, buf + start, std::min<size_t>(len, m_limit), true)) {
            return false;
        }
        lineStart = m_nPos;
    }

    // No window of the rest matches: its whole lines are counted, and the piece
    // after its last line feed starts a line that the next chunk goes on with.
    const char* last = LastLineFeed(buf + m_nPos, size - m_nPos);
    const uint32_t start = last != nullptr ? static_cast<uint32_t>(last + 1 - buf) : lineStart;
    if (start > m_nPos && !CountLines(sink, start)) return false;
    if (start < size) {
        const uint32_t len = size - start;
        StartLine();
        AppendText(buf + start, len);
        if (n > 0) {
            KeepTail(buf + start, len, word);
            KeepRecent(buf + start, len);
        }
        m_lineLen = len;
        m_nConsumed += size - std::max(start, m_nPos);
        m_lineOpen = true;
        m_openLineAt = m_offset - m_nRead + start;
        m_lineAt = ChunkBase() + start;
        HashStart(buf + start, len);
    }
    m_nPos = size;
    return true;
}
