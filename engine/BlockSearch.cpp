#include "engine/BlockSearch.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/RegexMatcher.h"

namespace {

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

}  // namespace

Needle MakeNeedle(std::string_view pattern, bool fold) {
    Needle nd;
    nd.fold = fold;
    nd.bytes.assign(pattern);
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

namespace {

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

}  // namespace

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

const char* SearchString::FirstCandidate(const char* p, size_t len, bool fold) const {
    if (regex != nullptr) return regex->FirstCandidate(p, len, fold);
    if (bytes.empty()) return p;
    return noMatch ? nullptr : Find(p, len, For(fold));
}

size_t SearchString::CandidateLength() const {
    return regex != nullptr ? regex->CandidateLength() : bytes.size();
}

const char* FindWord(const char* p, size_t len, const Needle& nd, int before, bool endIsBoundary) {
    const size_t n = nd.bytes.size();
    if (n == 0) return nullptr;
    for (size_t i = 0; i + n <= len;) {
        const char* hit = Find(p + i, len - i, nd);
        if (hit == nullptr) return nullptr;
        const auto at = static_cast<size_t>(hit - p);
        const bool left =
            at == 0 ? before == kNoByte || !IsWordByte(static_cast<unsigned char>(before), nd)
                    : !IsWordByte(static_cast<unsigned char>(p[at - 1]), nd);
        const bool right =
            at + n == len ? endIsBoundary : !IsWordByte(static_cast<unsigned char>(p[at + n]), nd);
        if (left && right) return hit;
        i = at + 1;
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

bool CanSkim() {
#if defined(__x86_64__)
    return kWide;
#else
    return false;
#endif
}

uint32_t Skim(const char* buf, uint32_t pos, uint32_t size, const Needle& nd, uint64_t room,
              uint64_t& lines, uint32_t& lineStart) {
#if defined(__x86_64__)
    if (kWide) {
        return nd.fold ? SkimWide<true>(buf, pos, size, nd, room, lines, lineStart)
                       : SkimWide<false>(buf, pos, size, nd, room, lines, lineStart);
    }
#endif
    (void)buf, (void)size, (void)nd, (void)room, (void)lineStart;
    lines = 0;
    return pos;
}
