#include "engine/LineReader.h"

#include <algorithm>
#include <cstring>
#include <new>

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "form/core/FormState.h"
#include "platform/DirCursor.h"

namespace {

constexpr uint32_t kProgressStep = 80;
constexpr int64_t kPollLines = 5000;

inline bool IsUpper(unsigned char c) {
    return c >= 'A' && c <= 'Z';
}
inline bool IsAlpha(unsigned char c) {
    return IsUpper(c) || (c >= 'a' && c <= 'z');
}
inline unsigned char Lower(unsigned char c) {
    return IsUpper(c) ? c | 0x20 : c;
}

// Equal ranges, with A-Z equal to a-z when folding; `pat` is already lowered then.
bool Equal(const char* p, const char* pat, size_t n, bool fold) {
    if (!fold) return std::memcmp(p, pat, n) == 0;
    for (size_t i = 0; i < n; ++i) {
        if (Lower(static_cast<unsigned char>(p[i])) != static_cast<unsigned char>(pat[i])) {
            return false;
        }
    }
    return true;
}

// How common a byte is in ordinary text and code, higher for more common. The
// block search tests the two rarest bytes of the search string first.
int Commonness(unsigned char c) {
    static constexpr const char* kLetters = "etaoinshrdlcumwfgypbvkjxqz";
    if (c == ' ') return 255;
    if (IsAlpha(c)) {
        const int rank = static_cast<int>(std::strchr(kLetters, Lower(c)) - kLetters);
        return (IsUpper(c) ? 80 : 220) - 3 * rank;
    }
    if (c >= '0' && c <= '9') return 90;
    if (c == '\t' || c == '\r' || (c >= 0x21 && c <= 0x7E)) return 70;
    return 10;
}

using Needle = LineReader::Needle;

Needle MakeNeedle(const std::string& pattern, bool fold) {
    Needle nd;
    nd.fold = fold;
    nd.bytes = pattern;
    if (fold) {
        for (char& c : nd.bytes) c = static_cast<char>(Lower(static_cast<unsigned char>(c)));
    }
    const size_t n = pattern.size();
    if (n == 0) return nd;
    auto rarer = [&](size_t a, size_t b) {
        return Commonness(static_cast<unsigned char>(pattern[a])) <
               Commonness(static_cast<unsigned char>(pattern[b]));
    };
    size_t first = 0;
    for (size_t k = 1; k < n; ++k) {
        if (rarer(k, first)) first = k;
    }
    size_t second = first == 0 && n > 1 ? 1 : 0;
    for (size_t k = 0; k < n; ++k) {
        if (k != first && rarer(k, second)) second = k;
    }
    if (n == 1) second = first;
    nd.off0 = static_cast<uint32_t>(std::min(first, second));
    nd.off1 = static_cast<uint32_t>(std::max(first, second));
    auto test = [&](uint32_t off, unsigned char& mask, unsigned char& want) {
        const auto c = static_cast<unsigned char>(nd.bytes[off]);
        mask = fold && IsAlpha(c) ? 0x20 : 0;
        want = c;
    };
    test(nd.off0, nd.mask0, nd.want0);
    test(nd.off1, nd.mask1, nd.want1);
    return nd;
}

#if defined(__x86_64__)
#define TX_AVX2 __attribute__((target("avx2")))

// Window starts among the 32 whose tested bytes are at `a` and `b` where both fit.
template <bool Fold>
TX_AVX2 __attribute__((always_inline)) inline uint32_t Candidates32(const char* a, const char* b,
                                                                    __m256i m0, __m256i w0,
                                                                    __m256i m1, __m256i w1) {
    __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a));
    __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b));
    if constexpr (Fold) {
        x = _mm256_or_si256(x, m0);
        y = _mm256_or_si256(y, m1);
    }
    const __m256i hit = _mm256_and_si256(_mm256_cmpeq_epi8(x, w0), _mm256_cmpeq_epi8(y, w1));
    return static_cast<uint32_t>(_mm256_movemask_epi8(hit));
}

// Find's wide loop over the window starts below `starts`, 64 at a time. True
// with `at` on the first match; false with `at` where its steps ended. Every
// needle field is copied into a local first: through the reference the compiler
// would reload them at each step.
template <bool Fold>
TX_AVX2 bool FindWide(const char* p, size_t starts, const Needle& nd, size_t& at) {
    const char* bytes = nd.bytes.data();
    const size_t n = nd.bytes.size();
    const char* p0 = p + nd.off0;
    const char* p1 = p + nd.off1;
    const __m256i m0 = _mm256_set1_epi8(static_cast<char>(nd.mask0));
    const __m256i m1 = _mm256_set1_epi8(static_cast<char>(nd.mask1));
    const __m256i w0 = _mm256_set1_epi8(static_cast<char>(nd.want0));
    const __m256i w1 = _mm256_set1_epi8(static_cast<char>(nd.want1));
    size_t i = 0;
    for (; i + 64 <= starts; i += 64) {
        uint64_t bits =
            Candidates32<Fold>(p0 + i, p1 + i, m0, w0, m1, w1) |
            static_cast<uint64_t>(Candidates32<Fold>(p0 + i + 32, p1 + i + 32, m0, w0, m1, w1))
                << 32;
        while (bits != 0) {
            const size_t k = i + static_cast<size_t>(__builtin_ctzll(bits));
            if (Equal(p + k, bytes, n, Fold)) {
                at = k;
                return true;
            }
            bits &= bits - 1;
        }
    }
    at = i;
    return false;
}

TX_AVX2 uint64_t CountWide(const char* p, size_t len, size_t& done) {
    const __m256i lf = _mm256_set1_epi8('\n');
    const __m256i zero = _mm256_setzero_si256();
    __m256i sums = zero;
    size_t i = 0;
    while (len - i >= 64) {
        // Byte counters hold up to 255 steps before they are summed; two of them
        // halve the chain of dependent adds.
        const size_t steps = std::min<size_t>((len - i) / 64, 255);
        __m256i acc0 = zero;
        __m256i acc1 = zero;
        for (size_t b = 0; b < steps; ++b, i += 64) {
            const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
            const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 32));
            acc0 = _mm256_sub_epi8(acc0, _mm256_cmpeq_epi8(v0, lf));
            acc1 = _mm256_sub_epi8(acc1, _mm256_cmpeq_epi8(v1, lf));
        }
        sums = _mm256_add_epi64(sums, _mm256_sad_epu8(acc0, zero));
        sums = _mm256_add_epi64(sums, _mm256_sad_epu8(acc1, zero));
    }
    done = i;
    return static_cast<uint64_t>(_mm256_extract_epi64(sums, 0)) +
           static_cast<uint64_t>(_mm256_extract_epi64(sums, 1)) +
           static_cast<uint64_t>(_mm256_extract_epi64(sums, 2)) +
           static_cast<uint64_t>(_mm256_extract_epi64(sums, 3));
}

// Whether a window starting at one of the candidate offsets `bits` from `p`
// equals the needle.
template <bool Fold>
__attribute__((always_inline)) inline bool HasMatch(const char* p, uint64_t bits, const char* bytes,
                                                    size_t n) {
    for (; bits != 0; bits &= bits - 1) {
        if (Equal(p + __builtin_ctzll(bits), bytes, n, Fold)) return true;
    }
    return false;
}

// Skim's step: the whole 64-byte blocks from `pos` in which no window starts
// that equals the needle, no line feed sits at a progress index
// (0, 80, 160 ... of the chunk) and fewer than `room` line feeds lie, so that no
// cancel point is passed. Returns where it stopped: the first block that holds
// any of these, or the first one whose windows do not all fit. `lines` gets the
// line feeds before it and `lineStart` moves past the last of them.
//
// One pass over the data does the block search and the line count together;
// separately, the count and the progress probes were a second pass from the
// cache that cost a fifth of a search for a rare string.
template <bool Fold>
TX_AVX2 __attribute__((target("popcnt,lzcnt"))) uint32_t SkimWide(const char* buf, uint32_t pos,
                                                                  uint32_t size, const Needle& nd,
                                                                  uint64_t room, uint64_t& lines,
                                                                  uint32_t& lineStart) {
    lines = 0;
    const size_t n = nd.bytes.size();
    const char* bytes = nd.bytes.data();
    if (n == 0 || size - pos < n + 63) return pos;
    // The last block start at which all 64 window starts fit.
    const uint32_t lastBlock = static_cast<uint32_t>(size - n - 63);
    const char* p0 = buf + nd.off0;
    const char* p1 = buf + nd.off1;
    const __m256i m0 = _mm256_set1_epi8(static_cast<char>(nd.mask0));
    const __m256i m1 = _mm256_set1_epi8(static_cast<char>(nd.mask1));
    const __m256i w0 = _mm256_set1_epi8(static_cast<char>(nd.want0));
    const __m256i w1 = _mm256_set1_epi8(static_cast<char>(nd.want1));
    const __m256i lf = _mm256_set1_epi8('\n');
    // From the block's start to the next progress index: 0 to 79.
    uint32_t toStep = (kProgressStep - pos % kProgressStep) % kProgressStep;
    uint64_t count = 0;
    uint32_t start = lineStart;
    uint32_t i = pos;
    for (; i <= lastBlock; i += 64) {
        const uint64_t cand =
            Candidates32<Fold>(p0 + i, p1 + i, m0, w0, m1, w1) |
            static_cast<uint64_t>(Candidates32<Fold>(p0 + i + 32, p1 + i + 32, m0, w0, m1, w1))
                << 32;
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(buf + i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(buf + i + 32));
        const uint64_t feeds =
            static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a, lf))) |
            static_cast<uint64_t>(
                static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(b, lf))))
                << 32;
        const uint64_t stepBit = toStep < 64 ? uint64_t{1} << toStep : 0;
        const auto c = static_cast<uint64_t>(__builtin_popcountll(feeds));
        if ((feeds & stepBit) != 0 || count + c >= room) break;
        if (cand != 0 && HasMatch<Fold>(buf + i, cand, bytes, n)) break;
        count += c;
        if (feeds != 0) start = i + 64 - static_cast<uint32_t>(__builtin_clzll(feeds));
        toStep = toStep < 64 ? toStep + kProgressStep - 64 : toStep - 64;
    }
    lines = count;
    lineStart = start;
    return i;
}

bool HasAvx2() {
    // Static initialisers may run before the library's own processor probe.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0 && __builtin_cpu_supports("popcnt") != 0;
}
const bool kWide = HasAvx2();
#endif

// First window of [p, p + len) equal to the needle (of at least one byte), or
// null. Only the starts where both tested bytes fit are compared in full.
const char* Find(const char* p, size_t len, const Needle& nd) {
    const size_t n = nd.bytes.size();
    if (n > len) return nullptr;
    if (n == 1 && nd.mask0 == 0) {
        return static_cast<const char*>(std::memchr(p, nd.want0, len));
    }
    const size_t starts = len - n + 1;
    size_t i = 0;
#if defined(__x86_64__)
    if (kWide) {
        if (nd.fold ? FindWide<true>(p, starts, nd, i) : FindWide<false>(p, starts, nd, i)) {
            return p + i;
        }
    }
#endif
#if defined(__SSE2__)
    const __m128i m0 = _mm_set1_epi8(static_cast<char>(nd.mask0));
    const __m128i w0 = _mm_set1_epi8(static_cast<char>(nd.want0));
    const __m128i m1 = _mm_set1_epi8(static_cast<char>(nd.mask1));
    const __m128i w1 = _mm_set1_epi8(static_cast<char>(nd.want1));
    for (; i + 16 <= starts; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + nd.off0));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + nd.off1));
        const __m128i hit = _mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(a, m0), w0),
                                          _mm_cmpeq_epi8(_mm_or_si128(b, m1), w1));
        unsigned bits = static_cast<unsigned>(_mm_movemask_epi8(hit));
        while (bits != 0) {
            const size_t at = i + static_cast<size_t>(__builtin_ctz(bits));
            if (Equal(p + at, nd.bytes.data(), n, nd.fold)) return p + at;
            bits &= bits - 1;
        }
    }
#endif
    for (; i < starts; ++i) {
        const auto a = static_cast<unsigned char>(p[i + nd.off0]);
        const auto b = static_cast<unsigned char>(p[i + nd.off1]);
        if ((a | nd.mask0) == nd.want0 && (b | nd.mask1) == nd.want1 &&
            Equal(p + i, nd.bytes.data(), n, nd.fold)) {
            return p + i;
        }
    }
    return nullptr;
}

// Line feeds in [p, p + len).
uint64_t CountLineFeeds(const char* p, size_t len) {
    uint64_t total = 0;
    size_t i = 0;
#if defined(__x86_64__)
    if (kWide) total = CountWide(p, len, i);
#endif
#if defined(__SSE2__)
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i zero = _mm_setzero_si128();
    while (len - i >= 16) {
        // Byte counters hold up to 255 blocks before they are summed.
        const size_t blocks = std::min<size_t>((len - i) / 16, 255);
        __m128i acc = zero;
        for (size_t b = 0; b < blocks; ++b, i += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
            acc = _mm_sub_epi8(acc, _mm_cmpeq_epi8(v, lf));
        }
        const __m128i sums = _mm_sad_epu8(acc, zero);
        total += static_cast<uint64_t>(_mm_cvtsi128_si32(sums)) +
                 static_cast<uint64_t>(_mm_extract_epi16(sums, 4));
    }
#endif
    for (; i < len; ++i) total += p[i] == '\n';
    return total;
}

// The first of the chunk indexes `step`, `step` + 80, ... below `to` that holds
// a line feed, or the first such index at or past `to`. Eight probes a round
// with one branch: a line feed falls on one of them only once in about as many
// probes as a line is long, and the single-probe loop was 9% of a rare-string
// search (13 million probes per GB).
uint32_t NextStepAtLineFeed(const char* buf, uint32_t step, uint32_t to) {
    constexpr uint32_t kRound = 8 * kProgressStep;
    while (to - std::min(to, step) > kRound) {
        const char* p = buf + step;
        const bool any = (p[0] == '\n') | (p[80] == '\n') | (p[160] == '\n') | (p[240] == '\n') |
                         (p[320] == '\n') | (p[400] == '\n') | (p[480] == '\n') | (p[560] == '\n');
        if (any) break;
        step += kRound;
    }
    while (step < to && buf[step] != '\n') step += kProgressStep;
    return step;
}

const char* LastLineFeed(const char* p, size_t len) {
    return static_cast<const char*>(memrchr(p, '\n', len));
}

// The form's option at this moment; 0 while there is no form.
bool Option(std::atomic<int32_t> FormState::*flag) {
    const FormState* form = MainForm();
    return form != nullptr && Flag(form->*flag) != 0;
}

std::string_view UpToNul(const char* text, size_t len) {
    const void* nul = std::memchr(text, 0, len);
    return {text, nul ? static_cast<size_t>(static_cast<const char*>(nul) - text) : len};
}

}  // namespace

LineReader::LineReader(const tx::os::DirCursor& dir, const std::string& path, uint32_t fileSize,
                       std::string_view search, int32_t readSize, char* lent, ReadVia via,
                       size_t mapWindow)
    : m_nBufSize(readSize), m_pBuf(nullptr), m_nFileSize(fileSize) {
    m_hFile = tx::os::File::OpenForRead(dir, path);
    if (lent != nullptr) {
        m_pBuf = lent;
        m_bBorrowed = 1;
    }
    if (m_hFile.IsOpen() && m_nBufSize > 0 && via != ReadVia::Buffer) {
        // The open took the size already: small files cost no second fstat.
        const int64_t size = m_hFile.SizeAtOpen();
        if (via == ReadVia::Map || (size >= 0 && static_cast<uint64_t>(size) >= kMapThreshold)) {
            const size_t chunk = static_cast<size_t>(m_nBufSize);
            m_nWindow = std::max<size_t>(mapWindow / chunk, 1) * chunk;
            m_nKnownSize = size > 0 ? static_cast<uint64_t>(size) : 0;
            m_source = Source::Map;
        }
    }
    if (m_source == Source::Read && m_pBuf == nullptr && m_nBufSize > 0) {
        m_pBuf = new (std::nothrow) char[static_cast<size_t>(m_nBufSize)];
    }
    Refill();
    m_strPattern.assign(search);
    m_nConsumed = 0;

    m_bNoMatch = m_strPattern.find('\n') != std::string::npos;
    m_exact = MakeNeedle(m_strPattern, false);
    m_folded = MakeNeedle(m_strPattern, true);
    const size_t keep = m_strPattern.empty() ? 0 : m_strPattern.size() - 1;
    m_tail.reserve(2 * keep);  // KeepTail appends before it trims
    m_join.reserve(2 * keep);
}

LineReader::~LineReader() {
    if (!m_bBorrowed) delete[] m_pBuf;
}

void LineReader::Refill() {
    m_nRead = 0;
    m_nPos = 0;
    m_pData = m_pBuf;
    if (!m_hFile.IsOpen() || m_nBufSize <= 0 || m_bFault) return;
    if (m_source == Source::Map) {
        RefillMapped();
        return;
    }
    if (m_pBuf == nullptr) return;
    if (m_source == Source::Read) {
        m_nRead = m_hFile.Read(m_pBuf, static_cast<uint32_t>(m_nBufSize));
    } else {
        m_nRead = tx::os::ReadAt(m_hFile, m_pBuf, static_cast<uint32_t>(m_nBufSize), m_nOffset);
        m_nOffset += m_nRead;
    }
}

void LineReader::RefillMapped() {
    const auto chunk = static_cast<uint64_t>(m_nBufSize);
    uint64_t len = m_nKnownSize > m_nOffset ? std::min(chunk, m_nKnownSize - m_nOffset) : 0;
    if (len == 0 || !m_map.Holds(m_nOffset, len)) {
        // A new window, on the size the file has now: one cut short meanwhile
        // is mapped only as far as it still goes, and one that grew is read on.
        m_map.Unmap();
        const int64_t now = tx::os::CurrentSize(m_hFile);
        m_nKnownSize = now > 0 ? static_cast<uint64_t>(now) : 0;
        if (m_nKnownSize <= m_nOffset) return;
        len = std::min(chunk, m_nKnownSize - m_nOffset);
        const auto window =
            static_cast<size_t>(std::min<uint64_t>(m_nWindow, m_nKnownSize - m_nOffset));
        if (!m_map.Map(m_hFile, m_nOffset, window)) {
            // No map to be had (out of address space, say): read on from here.
            m_source = Source::ReadAt;
            if (m_pBuf == nullptr) m_pBuf = new (std::nothrow) char[static_cast<size_t>(chunk)];
            Refill();
            return;
        }
    }
    m_pData = m_map.At(m_nOffset);
    m_nRead = static_cast<uint32_t>(len);
    m_nOffset += len;
}

void LineReader::EndAfterFault() {
    m_bFault = true;
    m_map.Unmap();
    m_nRead = 0;
    m_nPos = 0;
    m_bOpen = false;
    m_bReport = 0;
}

void LineReader::Progress() {
    if (m_nPos % kProgressStep != 0) return;
    FormState* form = MainForm();
    if (form == nullptr || form->m_wndProgress == nullptr) return;
    // A file that grew since it was listed would go past 100 (or divide by a
    // recorded 0); the bar holds 0-100, so it stops there.
    double percent = 100.0;
    if (m_nFileSize != 0) {
        percent = std::min(
            100.0, static_cast<double>(m_nConsumed) / static_cast<double>(m_nFileSize) * 100.0);
    }
    form->m_wndProgress->SetPos(static_cast<int32_t>(percent));
}

void LineReader::StartLine() {
    m_nTextLen = 0;
    m_nLineLen = 0;
    m_bFound = false;
    m_tail.clear();
}

void LineReader::AppendText(const char* p, size_t len) {
    const size_t take = std::min<size_t>(len, kLineLimit - m_nTextLen);
    std::memcpy(m_text + m_nTextLen, p, take);
    m_nTextLen += static_cast<uint32_t>(take);
}

void LineReader::KeepTail(const char* p, size_t len) {
    const size_t keep = m_strPattern.size() - 1;
    if (len >= keep) {
        m_tail.assign(p + len - keep, keep);
        return;
    }
    m_tail.append(p, len);
    if (m_tail.size() > keep) m_tail.erase(0, m_tail.size() - keep);
}

bool LineReader::MatchPiece(const char* p, size_t len, bool fold) {
    const size_t n = m_strPattern.size();
    if (n == 0) return len > 0;
    if (m_bNoMatch || len == 0) return false;
    const Needle& nd = fold ? m_folded : m_exact;
    if (!m_tail.empty()) {
        // Windows that begin in the pieces before and end in this one.
        m_join.assign(m_tail);
        m_join.append(p, std::min(len, n - 1));
        if (Find(m_join.data(), m_join.size(), nd) != nullptr) return true;
    }
    if (Find(p, len, nd) != nullptr) return true;
    KeepTail(p, len);
    return false;
}

int32_t LineReader::ReadLine(char* buf, int32_t limit) {
    if (m_source != Source::Map) return ReadLineHere(buf, limit);
    struct Call {
        LineReader* self;
        char* buf;
        int32_t limit;
        int32_t result;
    } call{this, buf, limit, 0};
    const bool done = tx::os::RunGuarded(
        [](void* arg) {
            auto* c = static_cast<Call*>(arg);
            c->result = c->self->ReadLineHere(c->buf, c->limit);
        },
        &call);
    if (done) return call.result;
    EndAfterFault();
    if (limit >= 0) buf[0] = '\0';
    return 0;
}

int32_t LineReader::ReadLineHere(char* buf, int32_t limit) {
    m_bReport = 0;
    if (!m_hFile.IsOpen() || m_nRead == 0) return 0;
    const size_t room = static_cast<size_t>(std::max(limit, 0));
    StartLine();
    size_t stored = 0;
    bool ended = false;
    for (;;) {
        if (m_nPos >= m_nRead) {
            Refill();
            if (m_nRead == 0) {
                ended = true;
                break;
            }
        }
        const char* p = m_pData + m_nPos;
        const size_t avail = m_nRead - m_nPos;
        const char* lf = static_cast<const char*>(std::memchr(p, '\n', avail));
        const size_t len = lf != nullptr ? static_cast<size_t>(lf - p) : avail;
        const size_t take = std::min(len, room - stored);
        std::memcpy(buf + stored, p, take);
        stored += take;
        if (!m_bFound) m_bFound = MatchPiece(p, len, Option(&FormState::OPT_I));
        m_nLineLen += len;
        m_nConsumed += static_cast<uint32_t>(len);
        m_nPos += static_cast<uint32_t>(len);
        if (lf != nullptr) break;
    }
    buf[stored] = '\0';
    if (ended && m_nLineLen == 0) return 0;
    Progress();
    if (!ended) ++m_nPos;
    ++m_nLine;
    const bool invert = Option(&FormState::OPT_V);
    m_bReport = m_bFound != invert ? 1 : 0;
    return 1;
}

int32_t LineReader::Scan(ILineSink& sink) {
    if (m_source != Source::Map) {
        ScanHere(sink);
    } else {
        // Everything that touches the map runs inside the guard; the sink is
        // handed only copies, so no fault can hit it.
        struct Call {
            LineReader* self;
            ILineSink* sink;
        } call{this, &sink};
        const bool done = tx::os::RunGuarded(
            [](void* arg) {
                auto* c = static_cast<Call*>(arg);
                c->self->ScanHere(*c->sink);
            },
            &call);
        if (!done) EndAfterFault();
    }
    return static_cast<int32_t>(m_nLine);
}

void LineReader::ScanHere(ILineSink& sink) {
    char line[kLineBufSize];
    while (m_hFile.IsOpen() && m_nRead != 0) {
        const bool invert = Option(&FormState::OPT_V);
        if (m_bOpen || (!invert && !m_strPattern.empty())) {
            if (!ScanChunk(sink, invert)) break;
            continue;
        }
        // Inverted or empty searches report most lines anyway: line by line.
        if (ReadLineHere(line, kLineLimit) == 0) break;
        const int32_t number = static_cast<int32_t>(m_nLine);
        if (m_bReport != 0) sink.OnReport(number, UpToNul(line, std::strlen(line)));
        if (m_nLine % kPollLines == 0 && sink.OnPoll(number)) break;
    }
}

bool LineReader::EndLine(ILineSink& sink, bool marked, const char* text, size_t textLen,
                         bool atLineFeed) {
    if (marked && m_source == Source::Map && text != m_text) {
        // The sink gets a copy: it may not touch the map (see RunGuarded).
        std::memcpy(m_text, text, textLen);
        text = m_text;
    }
    Progress();
    if (atLineFeed) ++m_nPos;
    ++m_nLine;
    const int32_t number = static_cast<int32_t>(m_nLine);
    if (marked) sink.OnReport(number, UpToNul(text, textLen));
    return m_nLine % kPollLines != 0 || !sink.OnPoll(number);
}

bool LineReader::CountLines(ILineSink& sink, uint32_t to) {
    const char* buf = m_pData;
    uint32_t pos = m_nPos;
    // The next chunk index at which a line feed would move the progress bar.
    uint32_t step = (pos + kProgressStep - 1) / kProgressStep * kProgressStep;
    while (pos < to) {
        step = NextStepAtLineFeed(buf, step, to);
        const uint32_t end = std::min(step, to);
        const uint64_t lines = CountLineFeeds(buf + pos, end - pos);
        m_nConsumed += static_cast<uint32_t>((end - pos) - lines);
        // Cancel points among these lines, each after its line.
        for (int64_t poll = (m_nLine / kPollLines + 1) * kPollLines;
             poll <= m_nLine + static_cast<int64_t>(lines); poll += kPollLines) {
            if (sink.OnPoll(static_cast<int32_t>(poll))) {
                m_nLine = poll;
                return false;
            }
        }
        m_nLine += static_cast<int64_t>(lines);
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

bool LineReader::ScanChunk(ILineSink& sink, bool invert) {
    if (m_nPos >= m_nRead) {
        Refill();
        if (m_nRead == 0) {
            if (!m_bOpen) return true;
            m_bOpen = false;
            return EndLine(sink, m_bFound != invert, m_text, m_nTextLen, false);
        }
    }
    const bool fold = Option(&FormState::OPT_I);
    const char* buf = m_pData;
    const uint32_t size = m_nRead;

    if (m_bOpen) {
        const char* p = buf + m_nPos;
        const char* lf = static_cast<const char*>(std::memchr(p, '\n', size - m_nPos));
        const size_t len = lf != nullptr ? static_cast<size_t>(lf - p) : size - m_nPos;
        AppendText(p, len);
        if (!m_bFound) m_bFound = MatchPiece(p, len, fold);
        m_nLineLen += len;
        m_nConsumed += static_cast<uint32_t>(len);
        m_nPos += static_cast<uint32_t>(len);
        if (lf == nullptr) return true;
        m_bOpen = false;
        if (!EndLine(sink, m_bFound != invert, m_text, m_nTextLen, true)) return false;
        // The rest of the chunk waits for the line-by-line path.
        if (invert) return true;
    }

    const size_t n = m_strPattern.size();
    const Needle& nd = fold ? m_folded : m_exact;
    // Where the line that m_nPos is in began. The skim leaves m_nPos inside a
    // line, with the bytes before it counted.
    uint32_t lineStart = m_nPos;
    while (m_nPos < size && !m_bNoMatch) {
        const char* hit = nullptr;
#if defined(__x86_64__)
        if (kWide) {
            const auto room =
                static_cast<uint64_t>((m_nLine / kPollLines + 1) * kPollLines - m_nLine);
            uint64_t lines = 0;
            const uint32_t stop =
                fold ? SkimWide<true>(buf, m_nPos, size, nd, room, lines, lineStart)
                     : SkimWide<false>(buf, m_nPos, size, nd, room, lines, lineStart);
            m_nConsumed += static_cast<uint32_t>((stop - m_nPos) - lines);
            m_nLine += static_cast<int64_t>(lines);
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
#endif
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
            m_nLineLen = len;
            m_bFound = true;
            m_bOpen = true;
            return true;
        }
        if (!EndLine(sink, true, buf + start, std::min<size_t>(len, kLineLimit), true)) {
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
        if (n > 0) KeepTail(buf + start, len);
        m_nLineLen = len;
        m_nConsumed += size - std::max(start, m_nPos);
        m_bOpen = true;
    }
    m_nPos = size;
    return true;
}
