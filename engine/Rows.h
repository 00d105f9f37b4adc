#pragma once
// What a search finds, as it crosses from the engine's workers to the report:
// rows with their numbers as numbers and their text as bytes, a batch of one
// file's rows at a time, never list text to be parsed back. The report model
// (report/ReportEvents.h) numbers the files and turns the batches into the
// events the front ends render.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// A file as the report shows it: its bare name, and its path as walked (the
// spec's directory part as typed, then the subdirectories), which keys its row.
struct FileRef {
    std::string_view name;
    std::string_view path;
};

// What a row stands for. A front end tells rows apart by this, never by their
// text: a file may hold any line.
enum class RowKind : uint8_t {
    // A line of the file: a marked one, or one of context around it.
    Line,
    // A file of 4 GiB or more, which is not read: line 0, count 0, and
    // kTooBigText as its text.
    TooBig,
};

// One reported line of a file.
struct RowRecord {
    // The line's number, the first line being 1; 0 for the row of a file of
    // 4 GiB or more (RowKind::TooBig).
    int64_t line;
    // The file's reported lines so far, this one included; -1 for a line of
    // context around them (SearchControl::ContextBefore).
    int64_t count;
    // Its text (at most 255 bytes; a line with a NUL byte is shown up to it and
    // marked, see ILineSink::OnReport) in the batch's text.
    uint32_t offset;
    uint32_t length;
    // Where the line starts in its file and how many bytes it has, its line
    // feed left out (0 and 0 for a row that is no line of the file).
    uint64_t at = 0;
    uint64_t bytes = 0;
    // The line's first hit, from its start; kNoHitAt for none (an inverted
    // search's row, a line of context).
    uint64_t hitAt = UINT64_MAX;
    uint64_t hitLength = 0;
    // The 64-bit XXH3 of the line's bytes, for a front end that asked for it
    // (SearchControl::LineHashes); 0 otherwise.
    uint64_t hash = 0;
    RowKind kind = RowKind::Line;
};
inline constexpr uint64_t kNoHitAt = UINT64_MAX;

// What the reader knows of a reported line beyond its text.
struct LineFacts {
    uint64_t at = 0;
    uint64_t bytes = 0;
    uint64_t hitAt = kNoHitAt;
    uint64_t hitLength = 0;
    uint64_t hash = 0;
};

// Of a long line whose first hit ends past its text: the bytes around that
// hit (up to kSnipBefore before it, the hit, then what follows, at most 255 in
// all), for a list that shows the hit. Empty `text`: no such bytes.
struct LineSnip {
    // Where `text` starts in the line.
    uint64_t at = 0;
    std::string_view text;
    // The line goes on after `text`.
    bool more = false;
    bool Empty() const { return text.empty(); }
};
// Bytes a snip keeps before its hit: a few words, so that the hit shows in a
// Line column of a couple of hundred pixels.
inline constexpr size_t kSnipBefore = 16;

// Rows a front end wrote out itself, on the worker that read them
// (ReportData::PrintRows): bytes whose layout is the front end's alone. The
// engine only holds them, in their batch, until the batch's turn in the
// order comes, and hands them back through ReportData::Rows.
class PrintedRows {
  public:
    virtual ~PrintedRows() = default;
    // What they hold in memory, room reserved included (RowBatch::Bytes).
    virtual size_t Bytes() const = 0;
};

// A run of one file's rows in line order: their texts packed in one string.
// Only rows with a snip pay for one: `snips` names their rows.
struct RowBatch {
    struct Snip {
        uint32_t row;
        uint32_t offset;
        uint32_t length;
        bool more;
        uint64_t at;
    };
    std::string text;
    std::vector<RowRecord> rows;
    std::vector<Snip> snips;
    // Or the rows as the front end wrote them out (ReportData::PrintRows),
    // with `text`, `rows` and `snips` empty, so the one thread that hands rows
    // over only copies bytes.
    std::unique_ptr<PrintedRows> printed;
    // The lines of the file before the piece these rows were read in (0 for
    // a file read whole), set as they are handed over: `rows` are numbered
    // from the file's start already, printed rows numbered from the piece's
    // start add it.
    int64_t lineBase = 0;

    void Add(int64_t line, int64_t count, std::string_view lineText, const LineSnip& snip = {},
             const LineFacts& facts = {}, RowKind kind = RowKind::Line) {
        const auto offset = static_cast<uint32_t>(text.size());
        text.append(lineText);
        // Most files have a few rows: room for them at once, not grown row by row.
        if (rows.capacity() == 0) rows.reserve(8);
        rows.push_back({line, count, offset, static_cast<uint32_t>(lineText.size()), facts.at,
                        facts.bytes, facts.hitAt, facts.hitLength, facts.hash, kind});
        if (snip.Empty()) return;
        snips.push_back({static_cast<uint32_t>(rows.size() - 1), static_cast<uint32_t>(text.size()),
                         static_cast<uint32_t>(snip.text.size()), snip.more, snip.at});
        text.append(snip.text);
    }
    std::string_view Text(const RowRecord& row) const {
        return std::string_view(text).substr(row.offset, row.length);
    }
    LineSnip SnipOf(const Snip& snip) const {
        return {snip.at, std::string_view(text).substr(snip.offset, snip.length), snip.more};
    }
    bool Empty() const { return rows.empty() && printed == nullptr; }
    // What the batch holds in memory, room reserved included: a cap on held
    // rows is a cap on memory.
    size_t Bytes() const {
        return text.capacity() + rows.capacity() * sizeof(RowRecord) +
               snips.capacity() * sizeof(Snip) + (printed != nullptr ? printed->Bytes() : 0);
    }
};

inline constexpr std::string_view kTooBigText = "ERROR: File Too Big";
