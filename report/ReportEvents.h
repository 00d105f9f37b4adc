#pragma once
// What the report model sends a front end: the typed stream of the report.
// The engine hands the model batches of one file's rows (engine/Rows.h); the
// model numbers the files, groups the rows as the layout asks (Rows) and
// sends each front end, through its IReportList:
//
//   Clear                 a search starts
//   BeginFile             a file's id, bare name and path, once, before its rows
//   AddRows               rows appended: file id, line and count as numbers,
//                         text as bytes, the search string's hit spans, and
//                         for a long line the bytes around a hit past its text
//   SetCount              the Count of a row already sent (the C and L layouts)
//   EndFile               the file is done
//   Refused               a file or directory that could not be read
//   SetColumnWidths       the search has ended: the layout's widths
//
// and, apart from these, the status line and the progress bar (IStatusText,
// IProgressBar). Each front end renders rows with the one Layout table; no
// number becomes text before it is shown.
//
// Threads: every call but SetupColumns comes on the search's workers, one at a
// time, in the search's order (the SearchSink's promise); SetupColumns comes
// on the UI thread, maybe while a search runs. A worker's call may block while
// the front end cannot take more (the window's queue is full, the command
// line's output is a pipe not read), never on the search itself. The
// string_views and spans in an event are valid only during the call.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "engine/Rows.h"
#include "report/Layout.h"
#include "report/Occurrence.h"

// A file's number in one search's report, from 0 in the order files begin.
using FileId = uint32_t;

struct FileBegan {
    FileId id;
    // The bare name the File cell shows, and the path as walked.
    std::string_view name;
    std::string_view path;
};

// `line` of a row without Pos and Line cells: a file's one row in the C and L
// layouts. A file of 4 GiB or more gives a row of RowKind::TooBig, with line 0
// and its text.
inline constexpr int64_t kNoLine = -1;

struct ReportRow {
    FileId file;
    int64_t line;
    int64_t count;
    std::string_view text;
    // Where the search string stands in `text`, for a front end that asked for
    // them (FormState::MarkHits); empty otherwise.
    std::span<const HitSpan> hits = {};
    // Of a long line whose first hit ends past `text`: the bytes around that
    // hit, for a front end that shows the hit (the window); `text` stays what
    // is copied and printed.
    LineSnip snip = {};
    // Where the line lies in its file and its first hit (RowRecord's).
    LineFacts facts = {};
    RowKind kind = RowKind::Line;
    bool HasLine() const { return line != kNoLine; }
};

struct Refusal {
    enum class Kind : uint8_t { File, Directory };
    Kind kind;
    // The file or directory as walked (a directory's ends in '/'; empty for the
    // search's current directory), and its name or spec as the boxes say it.
    std::string_view path;
    std::string_view name;
    // The errno.
    int32_t error;
};

class IReportList {
  public:
    virtual ~IReportList() = default;

    // UI thread: drops every column and makes `columns` in order. Rows stay.
    virtual void SetupColumns(std::span<const ColumnSetup> columns) = 0;
    // The widths of columns 0 to 4 at the end of a search; 0 hides a column.
    virtual void SetColumnWidths(const std::array<int32_t, kColumnCount>& widths) = 0;

    // Every row goes; row numbers and file ids start again from 0.
    virtual void Clear() = 0;
    virtual void BeginFile(const FileBegan& file) = 0;
    // Rows appended after the last: the first is row number "rows so far".
    virtual void AddRows(std::span<const ReportRow> rows) = 0;
    // The Count cell of row `row`, sent before, becomes `count`.
    virtual void SetCount(int32_t row, int64_t count) = 0;
    // The file's last row has been sent; `count` is its reported lines.
    virtual void EndFile(FileId /*file*/, int64_t /*count*/) {}
    virtual void Refused(const Refusal& /*refusal*/) {}
    // The search runs on fewer threads than asked (the system refused one,
    // `error`); said once, before its first file. Not a failure.
    virtual void RunningOn(int32_t /*running*/, int32_t /*asked*/, int32_t /*error*/) {}
};
