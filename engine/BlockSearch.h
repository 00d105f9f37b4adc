#pragma once
// The block search under the line reader: the search string prepared once per
// search, the first window equal to it in a run of bytes, and line-feed counts.
// Pure functions over memory; any thread.
#include <string.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

// Line ends whose line feed sits at a chunk index that is a multiple of this
// move the progress bar.
inline constexpr uint32_t kProgressStep = 80;

// The search string as the block search uses it: its bytes (A-Z lowered when
// folding) and the two of them, the rarest in ordinary text, that are tested
// at every position before a full compare: (byte | mask) == want.
struct Needle {
    std::string bytes;
    bool fold = false;
    // Whole lines: every byte of a line is a word byte, so a whole-word hit is
    // one that spans its line.
    bool wholeLine = false;
    uint32_t off0 = 0, off1 = 0;
    unsigned char mask0 = 0, want0 = 0, mask1 = 0, want1 = 0;
};

Needle MakeNeedle(std::string_view pattern, bool fold);

class RegexMatcher;

// The search string of one search in both forms, made once when the search
// starts and shared read-only by every reader of it. A search for a regular
// expression has `regex`, and its string and needles are empty.
struct SearchString {
    explicit SearchString(std::string_view text,
                          std::shared_ptr<const RegexMatcher> expression = nullptr,
                          bool lines = false, bool raw = false)
        : bytes(expression ? std::string_view() : text),
          exact(MakeNeedle(bytes, false)),
          folded(MakeNeedle(bytes, true)),
          noMatch(bytes.find('\n') != std::string::npos),
          regex(std::move(expression)),
          wholeLine(lines),
          rawLines(raw) {
        exact.wholeLine = folded.wholeLine = lines;
    }
    const Needle& For(bool fold) const { return fold ? folded : exact; }
    // The fast path of the search (see Matcher::FirstCandidate): the string
    // itself, or the expression's literals.
    const char* FirstCandidate(const char* p, size_t len, bool fold) const;
    size_t CandidateLength() const;

    std::string bytes;
    Needle exact;
    Needle folded;
    // The string holds a line feed: no line can hold it.
    bool noMatch;
    std::shared_ptr<const RegexMatcher> regex;
    // A hit counts only when it is its line whole (see Needle::wholeLine).
    bool wholeLine;
    // A line with a NUL byte is text like any other, not a binary line.
    bool rawLines;
};

// First window of [p, p + len) equal to the needle (of at least one byte), or
// null.
const char* Find(const char* p, size_t len, const Needle& nd);

// The bytes a whole word is made of: ASCII letters, digits and '_'. A hit of a
// whole-word search has none of them on either side.
inline bool IsWordByte(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
// The same for a needle that may ask for whole lines.
inline bool IsWordByte(unsigned char c, const Needle& nd) {
    return nd.wholeLine ? c != '\n' : IsWordByte(c);
}

// No byte stands before the range: its start is a word boundary.
inline constexpr int kNoByte = -1;

// First window of [p, p + len) equal to the needle (of at least one byte) with
// no word byte on either side of it, or null. `before` is the byte before p, or
// kNoByte; the end of the range counts as a boundary only when `endIsBoundary`
// (the line ends there), so a window that ends there otherwise does not count.
const char* FindWord(const char* p, size_t len, const Needle& nd, int before, bool endIsBoundary);

// Line feeds in [p, p + len).
uint64_t CountLineFeeds(const char* p, size_t len);

// The last line feed in [p, p + len), or null.
inline const char* LastLineFeed(const char* p, size_t len) {
    return static_cast<const char*>(memrchr(p, '\n', len));
}

// The first of the chunk indexes `step`, `step` + 80, ... below `to` that holds
// a line feed, or the first such index at or past `to`. Eight probes a round
// with one branch: a line feed falls on one of them only once in about as many
// probes as a line is long, and the single-probe loop was 9% of a rare-string
// search (13 million probes per GB). Inline: it runs between the reader's
// progress steps.
inline uint32_t NextStepAtLineFeed(const char* buf, uint32_t step, uint32_t to) {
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

// Whether this processor runs Skim; without it Skim moves nowhere.
bool CanSkim();

// The whole 64-byte blocks of buf from `pos` in which no window starts that
// equals the needle, no line feed sits at a progress index (0, 80, 160 ... of
// the chunk) and fewer than `room` line feeds lie. Returns where it stopped:
// the first block that holds any of these, or the first one whose windows do
// not all fit in `size`. `lines` gets the line feeds before it and `lineStart`
// moves past the last of them.
uint32_t Skim(const char* buf, uint32_t pos, uint32_t size, const Needle& nd, uint64_t room,
              uint64_t& lines, uint32_t& lineStart);
