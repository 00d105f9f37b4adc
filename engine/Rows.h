#pragma once
// What a search finds, as it crosses from the engine's workers to the report:
// rows with their numbers as numbers and their text as bytes, a batch of one
// file's rows at a time, never list text to be parsed back. The report model
// (report/ReportEvents.h) numbers the files and turns the batches into the
// events the front ends render.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// A file as the report shows it: its bare name, and its path as walked (the
// spec's directory part as typed, then the subdirectories), which keys its row.
struct FileRef {
    std::string_view name;
    std::string_view path;
};

// One reported line of a file.
struct RowRecord {
    // The line's number, the first line being 1; 0 for the row of a file of
    // 4 GiB or more ("ERROR: File Too Big").
    int64_t line;
    // The file's reported lines so far, this one included; -1 for a line of
    // context around them (SearchControl::ContextBefore).
    int64_t count;
    // Its text (at most 255 bytes; a line with a NUL byte is shown up to it and
    // marked, see ILineSink::OnReport) in the batch's text.
    uint32_t offset;
    uint32_t length;
};

// A run of one file's rows in line order: their texts packed in one string.
struct RowBatch {
    std::string text;
    std::vector<RowRecord> rows;

    void Add(int64_t line, int64_t count, std::string_view lineText) {
        const auto offset = static_cast<uint32_t>(text.size());
        text.append(lineText);
        rows.push_back({line, count, offset, static_cast<uint32_t>(lineText.size())});
    }
    std::string_view Text(const RowRecord& row) const {
        return std::string_view(text).substr(row.offset, row.length);
    }
    bool Empty() const { return rows.empty(); }
    // What the batch holds in memory, room reserved included: a cap on held
    // rows is a cap on memory.
    size_t Bytes() const { return text.capacity() + rows.capacity() * sizeof(RowRecord); }
};

inline constexpr std::string_view kTooBigText = "ERROR: File Too Big";
