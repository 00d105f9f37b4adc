#pragma once
// Where the search string stands in a line's shown text, for the front ends
// that mark it: the command line's colour and the window's highlighted Line
// cell. Any thread; no state.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

enum class CaseFold : bool { No = false, Yes = true };

// The first occurrence of `needle` in `text` at or after `from`, or npos: with
// CaseFold::Yes the ASCII letters A-Z equal a-z, as the search compares them.
// An empty needle occurs nowhere, and an occurrence cut off by the end of the
// text does not count.
size_t FindOccurrence(std::string_view text, size_t from, std::string_view needle, CaseFold fold);

// One occurrence of the search string in a line's shown text.
struct HitSpan {
    uint32_t offset;
    uint32_t length;
};

// Which occurrences count: all, or only whole words (no ASCII letter, digit
// or '_' on either side), as the search counts a whole-word hit.
enum class Words : bool { Any = false, Whole = true };

// Whether `text` is the start of a longer line, cut after its last byte: a
// text shown in a row of limited room.
enum class CutEnd : bool { No = false, Yes = true };

// Every occurrence of `needle` in `text` that counts, left to right, none
// overlapping, appended to `out`; nothing for an empty needle. With
// CutEnd::Yes and no whole occurrence in the text, an occurrence that the cut
// may have taken the rest of counts from where it starts: the text's end
// equals the needle's start (a search string longer than the room shown).
void FindHits(std::string_view text, std::string_view needle, CaseFold fold, Words words,
              std::vector<HitSpan>& out, CutEnd cut = CutEnd::No);

class Matcher;
// The same through the search's matcher (a regular expression's hits); with
// none, the fixed `needle` as above.
void FindHits(std::string_view text, const Matcher* matcher, std::string_view needle, CaseFold fold,
              Words words, std::vector<HitSpan>& out, CutEnd cut = CutEnd::No);
