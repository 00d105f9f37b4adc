#pragma once
// Printers of the command line's rows other than the cells of a layout: lines
// with their context (-A, -B, -C) and JSON (--json). The form hands each of
// its rows over in report order, on whichever worker delivers them, one call
// at a time; Finish comes on the main thread once the searches have ended.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/CliForm.h"
#include "cli/RowColour.h"
#include "report/Layout.h"

class ReportPrinter {
  public:
    virtual ~ReportPrinter() = default;
    // A file's rows follow; a file without rows gets no Row call.
    virtual void BeginFile(const FileRef& /*file*/) {}
    // A marked line (`count`: the file's marked lines so far) or a line of
    // context around one (`count` -1), and where it lies in its file.
    virtual void Row(const FileRef& file, int64_t line, std::string_view text, int64_t count,
                     const LineFacts& facts) = 0;
    virtual void EndFile(const FileRef& /*file*/, int64_t /*count*/) {}
    virtual void Finish() {}
};

// How paths are written by a printer, as the layouts write them.
struct PathStyle {
    FileCell cell = FileCell::WalkedPath;
    bool nullAfter = false;              // -z
    bool escape = false;                 // control bytes escaped, for a terminal
    PathCell path = PathCell::AsLayout;  // -H, -h
    size_t lineCap = 0;                  // see RowPrinter::m_lineCap
    char lineEnd = '\n';                 // NUL with -z
};

// The cells a printed row starts with, as grep writes them: the path, then ':'
// after it for a marked line, '-' for a line around one, or NUL with -z; the
// line number (or a byte offset), then ':' or '-'.
void PutPathCell(OutputBuffer& out, const RowColour& colour, const PathStyle& paths,
                 const FileRef& file, bool context);
void PutNumberCell(OutputBuffer& out, const RowColour& colour, int64_t number, bool context);

// grep's context output: in the N layout PATH:LINE:TEXT for a marked line and
// PATH-LINE-TEXT for a line around it, in the H layout the text alone, and a
// line "--" between groups of lines that do not touch (also between files).
class ContextPrinter final : public ReportPrinter {
  public:
    ContextPrinter(OutputBuffer& out, const RowColour& colour, Layout layout, PathStyle paths)
        : m_out(out), m_colour(colour), m_layout(layout), m_paths(paths) {}
    void Row(const FileRef& file, int64_t line, std::string_view text, int64_t count,
             const LineFacts& facts) override;

  private:
    OutputBuffer& m_out;
    const RowColour& m_colour;
    Layout m_layout;
    PathStyle m_paths;
    bool m_any = false;
    std::vector<HitSpan> m_hits;
    std::string m_lastPath;
    int64_t m_lastLine = 0;
};

// One JSON object a line, as other search tools print them: "begin" before a
// file's rows, "match" (and "context") for each row with its path, its text
// and the place of each occurrence in it, "end" after them with the file's
// count, and a "summary" at the end. A path or text that is not valid UTF-8
// is given as {"bytes": base64} in place of {"text": ...}.
class JsonPrinter final : public ReportPrinter {
  public:
    // `matcher`: a regular expression's, or null for the fixed `needle`.
    JsonPrinter(OutputBuffer& out, std::string needle, CaseFold fold, Words words, bool invert,
                std::shared_ptr<const Matcher> matcher = nullptr)
        : m_out(out),
          m_needle(std::move(needle)),
          m_fold(fold),
          m_words(words),
          m_invert(invert),
          m_matcher(std::move(matcher)),
          m_start(std::chrono::steady_clock::now()) {}
    void Row(const FileRef& file, int64_t line, std::string_view text, int64_t count,
             const LineFacts& facts) override;
    void EndFile(const FileRef& file, int64_t count) override;
    void Finish() override;

  private:
    OutputBuffer& m_out;
    std::string m_needle;
    CaseFold m_fold;
    Words m_words;
    bool m_invert;
    // The row written last, held until the next one or the file's end: a
    // file's last line may have no line feed, and its "lines" then has none.
    void PutHeld(bool unended);
    std::shared_ptr<const Matcher> m_matcher;
    bool m_begun = false;
    int64_t m_searches = 0, m_withMatch = 0, m_matchedLines = 0;
    uint64_t m_bytesSearched = 0;
    std::chrono::steady_clock::time_point m_start;
    std::string m_line;  // the object being written
    std::string m_held;  // the last row's object, up to its line's text
    std::string m_heldTail;
    std::string m_heldText;
    std::vector<HitSpan> m_hits;
};

// JSON's form of bytes: {"text":"..."} when they are valid UTF-8, else
// {"bytes":"<base64>"}. Appended to `out`.
void AppendJsonData(std::string& out, std::string_view bytes);
