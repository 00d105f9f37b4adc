#include "cli/CliForm.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/NameEscape.h"
#include "cli/NullData.h"
#include "cli/RowPrinter.h"
#include "report/Occurrence.h"

OutputBuffer::OutputBuffer(int fd, size_t capacity)
    : m_fd(fd), m_capacity(capacity), m_buf(new char[capacity]) {}

void OutputBuffer::Append(const char* data, size_t size) {
    if (m_used + size > m_capacity) FlushRows();
    if (m_used + size <= m_capacity) {
        std::memcpy(m_buf.get() + m_used, data, size);
        m_used += size;
        return;
    }
    // Longer than the buffer: straight out, after what is held.
    Flush();
    Write(data, size);
}

bool OutputBuffer::Write(const char* p, size_t size) {
    if (m_failed) return false;
    if (cli::WriteOut(m_fd, p, size, m_rowEnd)) return true;
    m_failed = true;
    m_error = errno;
    return false;
}

void OutputBuffer::Flush() {
    if (m_used > 0) Write(m_buf.get(), m_used);
    m_used = 0;
}

void OutputBuffer::FlushRows() {
    const void* end = m_used > 0 ? ::memrchr(m_buf.get(), m_rowEnd, m_used) : nullptr;
    if (end == nullptr) {
        Flush();  // one row longer than the buffer
        return;
    }
    const size_t rows = static_cast<size_t>(static_cast<const char*>(end) - m_buf.get()) + 1;
    Write(m_buf.get(), rows);
    std::memmove(m_buf.get(), m_buf.get() + rows, m_used - rows);
    m_used -= rows;
}

void OutputBuffer::PutNumber(int64_t value) {
    constexpr size_t kDigits = 20;  // and a minus
    if (m_capacity - m_used <= kDigits) FlushRows();
    if (m_capacity - m_used <= kDigits) Flush();
    if (m_capacity <= kDigits) {
        char text[kDigits + 1];
        Append(text,
               static_cast<size_t>(std::to_chars(text, text + sizeof text, value).ptr - text));
        return;
    }
    char* at = m_buf.get() + m_used;
    m_used += static_cast<size_t>(std::to_chars(at, at + kDigits + 1, value).ptr - at);
}

RowPrinter::RowPrinter(Layout layout, const RowColour& colour, PathCell path) : m_colour(colour) {
    for (int32_t column = kFile; column <= kLine; ++column) {
        if (Visible(layout, static_cast<Column>(column), path)) {
            m_cells[m_cellCount++] = static_cast<Column>(column);
        }
    }
}

namespace {

// The output as the row cells write to it: the output buffer on the thread
// that hands rows over, or a batch's printed bytes on a worker.
struct BufferCells {
    OutputBuffer& out;
    void Append(std::string_view text) { out.Append(text); }
    void Put(char c) { out.Put(c); }
    void Number(int64_t n) { out.PutNumber(n); }
    void LineNumber(int64_t n) { out.PutNumber(n); }
};

struct BatchCells {
    PrintedBatch& out;
    // The line numbers are left out, for the order to put in.
    bool holes;
    void Append(std::string_view text) { out.text.append(text); }
    void Put(char c) { out.text.push_back(c); }
    void Number(int64_t n) {
        char text[24];
        out.text.append(text,
                        static_cast<size_t>(std::to_chars(text, text + sizeof text, n).ptr - text));
    }
    void LineNumber(int64_t n) {
        if (holes) {
            out.holes.push_back({static_cast<uint32_t>(out.text.size()), static_cast<uint32_t>(n)});
            return;
        }
        Number(n);
    }
};

}  // namespace

template <class Out>
void RowPrinter::Cells(Out& out, std::string_view fileCell, const ReportRow& row,
                       size_t from) const {
    for (size_t i = from; i < m_cellCount; ++i) {
        if (i > from && m_nullAfterPath && m_cells[i - 1] == kFile) {
            out.Put('\0');
        } else if (i > from) {
            m_colour.Separator(out);
        }
        switch (m_cells[i]) {
            case kFile:
                m_colour.Path(out, fileCell);
                break;
            case kPos:
                if (!row.HasLine()) break;
                if (m_colour.On()) {
                    char text[24];
                    const char* end = std::to_chars(text, text + sizeof text, row.line).ptr;
                    m_colour.Number(out, std::string_view(text, static_cast<size_t>(end - text)));
                } else {
                    out.LineNumber(row.line);
                }
                break;
            case kCount:
                out.Number(row.count);
                break;
            case kLine:
                if (row.HasLine()) {
                    bool cut = false;
                    std::string_view text = CutLine(row.text, m_lineCap, cut);
                    std::string swapped;
                    if (m_nullData) text = swapped = SwappedLineEnds(text);
                    m_colour.Line(out, text, row.hits);
                    if (cut) out.Append(kCutMark);
                }
                break;
            default:
                break;
        }
    }
    const bool onlyFile = m_cellCount > 0 && m_cells[m_cellCount - 1] == kFile;
    const bool lineRow = m_cellCount > 0 && m_cells[m_cellCount - 1] == kLine;
    out.Put((onlyFile && m_nullAfterPath) || (lineRow && m_nullData) ? '\0' : '\n');
}

void RowPrinter::Print(OutputBuffer& out, std::string_view file, const ReportRow& row) const {
    BufferCells cells{out};
    if (m_escapeNames && NeedsEscape(file)) {
        Cells(cells, EscapeName(file), row);
    } else {
        Cells(cells, file, row);
    }
}

std::unique_ptr<PrintedBatch> RowPrinter::PrintBatch(std::string_view file, const RowBatch& rows,
                                                     bool linesKnown) const {
    // With colour, a number is written whole between its escapes: such rows
    // are numbered where they are handed over. A piece's lines are fewer than
    // its bytes, which are far fewer than 2^32.
    if (!linesKnown && m_colour.On()) return nullptr;
    if (!linesKnown && !rows.rows.empty() && rows.rows.back().line > UINT32_MAX) return nullptr;
    auto out = std::make_unique<PrintedBatch>();
    std::string escaped;
    if (m_escapeNames && NeedsEscape(file)) {
        escaped = EscapeName(file);
        file = escaped;
    }
    // The File cell and what follows it are the same in every row: written
    // once, as the batch's lead, and put before each row where it is handed
    // over. A row then ends with its line feed (the text holds none, and
    // the lead holds the name).
    size_t from = 0;
    if (m_cellCount > 1 && m_cells[0] == kFile) {
        from = 1;
        std::string& lead = out->lead;
        struct LeadCells {
            std::string& s;
            void Append(std::string_view text) { s.append(text); }
            void Put(char c) { s.push_back(c); }
        } cells{lead};
        m_colour.Path(cells, file);
        if (m_nullAfterPath) {
            cells.Put('\0');
        } else {
            m_colour.Separator(cells);
        }
    }
    BatchCells cells{*out, !linesKnown};
    out->text.reserve(rows.text.size() + rows.rows.size() * 12);
    if (!linesKnown) out->holes.reserve(rows.rows.size());
    thread_local std::vector<HitSpan> hits;
    for (const RowRecord& record : rows.rows) {
        ReportRow row{0, record.line, record.count, rows.Text(record)};
        if (m_colour.On() && row.HasLine()) {
            hits.clear();
            m_colour.Hits(row.text, hits);
            row.hits = hits;
        }
        Cells(cells, file, row, from);
    }
    out->rows = rows.rows.size();
    return out;
}

CliForm::CliForm(Layout layout, FileCell fileCell, OutputBuffer& out, PathCell path)
    : m_layout(layout), m_fileCell(fileCell), m_out(out), m_cells(layout, m_colour, path) {
    SetFlag(OPT_C, layout == Layout::C ? 1 : 0);
    SetFlag(OPT_L, layout == Layout::L ? 1 : 0);
    SetFlag(OPT_H, layout == Layout::H ? 1 : 0);
    SetFlag(OPT_N, layout == Layout::N ? 1 : 0);
    m_wndStatus = this;
    m_wndProgress = this;
    m_wndResults = this;
    // A report of any length: the window's cap on rows is the window's.
    m_capRows = false;
    FormState::SetupColumns();
}

CliForm::~CliForm() = default;

void CliForm::Ignored(std::string_view dir, uint64_t count, const std::vector<LeftOut>& why) {
    m_ignored += count;
    for (const LeftOut& entry : why) {
        std::string line = "trawlex-cli: ";
        line.append(dir).append(entry.name);
        line += ": ignored by " + entry.source + ":" + std::to_string(entry.line) + ": " +
                entry.rule + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
    }
}

void CliForm::Refused(const Refusal& refusal) {
    if (refusal.kind == Refusal::Kind::Directory) {
        // Said in place of the listing's box line, as grep names a directory
        // it cannot read. It makes the exit status 2 also where no box came (a
        // subdirectory refused for its permissions or gone during the walk).
        ++m_refused;
        if (m_quietRefused) return;
        std::string path(refusal.path);
        while (path.size() > 1 && path.back() == '/') path.pop_back();
        if (path.empty()) path = ".";
        std::string line = "trawlex-cli: " + path + ": " + std::strerror(refusal.error) + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
        return;
    }
    const int32_t error = refusal.error;
    m_fileRefused = true;
    if (m_namedFile) {
        // Whatever it is, the user named it: said.
        ++m_passed;
    } else {
        // A broken link is no file the pattern found; what else it passed was.
        if (error != ENOENT && error != ELOOP) ++m_passed;
        switch (error) {
            // A link to a directory is not descended into, by design; a FIFO,
            // socket, device or broken link (dangling, or in a loop) is not a
            // file to read. Nothing to say.
            case EISDIR:
            case ENXIO:
            case ENOENT:
            case ELOOP:
                return;
            default:
                break;
        }
    }
    // Our own report in the tree is passed over: not searched, so a failure
    // too, as grep has it.
    ++m_refused;
    if (m_quietRefused) return;
    const char* reason = std::strerror(error);
    if (error == EBUSY) reason = "input file is also the output";
    if (error == EFBIG) reason = "too long to read";
    std::string line = "trawlex-cli: " + std::string(refusal.path) + ": " + reason + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

void CliForm::RunningOn(int32_t running, int32_t asked, int32_t error) {
    // Not a failure: the search is complete on the threads it has.
    std::string line = "trawlex-cli: running on " + std::to_string(running) + " of " +
                       std::to_string(asked) + " threads: " + std::strerror(error) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

void CliForm::BeginSearch() {
    m_passed = 0;
    if (m_colour.On() && m_colour.Expression()) {
        MarkHits(m_colour.Expression(), m_colour.Fold(), m_colour.WordsOnly());
    } else if (m_colour.On()) {
        MarkHits(m_colour.Needle(), m_colour.Fold(), m_colour.WordsOnly());
    }
    FormState::BeginSearch();
}

void CliForm::SetWindowText(std::string text) {
    m_status = std::move(text);
}

void CliForm::Clear() {
    m_hasPending = false;
    m_rows = 0;
}

void CliForm::SetPathStyle(bool nullAfterPath, bool escapeNames) {
    m_cells.m_nullAfterPath = nullAfterPath;
    m_cells.m_escapeNames = escapeNames;
}

bool CliForm::PrintsRows() const {
    // -z's rows are printed where they are handed over, which splits no
    // printed bytes at line feeds.
    return m_printer == nullptr && !m_quiet && !TraitsOf(m_layout).grouped && !m_nullData;
}

std::unique_ptr<PrintedRows> CliForm::PrintRows(const FileRef& file, const RowBatch& rows,
                                                bool linesKnown) const {
    return m_cells.PrintBatch(m_fileCell == FileCell::WalkedPath ? file.path : file.name, rows,
                              linesKnown);
}

void CliForm::WritePrinted(const FileRef& file, const PrintedBatch& batch, int64_t lineBase) {
    PassRows(file, batch.rows);
    const std::string& printed = batch.text;
    if (batch.lead.empty() && batch.holes.empty()) {
        m_out.Append(printed);
        Counted(batch.rows);
        if (m_flushPerRow) m_out.Flush();
        return;
    }
    const size_t rows = batch.rows;
    if (batch.holes.size() == rows && batch.holes[0].at == 0) {
        // Each row begins with its number (the N layout of a big file's later
        // pieces): row i runs from its hole to the next one's.
        for (size_t i = 0; i < rows; ++i) {
            const size_t from = batch.holes[i].at;
            const size_t to = i + 1 < rows ? batch.holes[i + 1].at : printed.size();
            m_out.Append(batch.lead);
            m_out.PutNumber(lineBase + batch.holes[i].line);
            m_out.Append(printed.data() + from, to - from);
        }
        Counted(rows);
        if (m_flushPerRow) m_out.Flush();
        return;
    }
    size_t at = 0;
    size_t hole = 0;
    while (at < printed.size()) {
        m_out.Append(batch.lead);
        const void* feed = std::memchr(printed.data() + at, '\n', printed.size() - at);
        const size_t end =
            feed != nullptr
                ? static_cast<size_t>(static_cast<const char*>(feed) - printed.data()) + 1
                : printed.size();
        for (; hole < batch.holes.size() && batch.holes[hole].at < end; ++hole) {
            const PrintedBatch::Hole& h = batch.holes[hole];
            m_out.Append(printed.data() + at, h.at - at);
            m_out.PutNumber(lineBase + h.line);
            at = h.at;
        }
        m_out.Append(printed.data() + at, end - at);
        at = end;
    }
    Counted(batch.rows);
    if (m_flushPerRow) m_out.Flush();
}

void CliForm::Rows(const FileRef& file, const RowBatch& batch) {
    if (batch.printed != nullptr) {
        // Only this form prints rows on the workers.
        WritePrinted(file, static_cast<const PrintedBatch&>(*batch.printed), batch.lineBase);
        return;
    }
    if (batch.rows.size() == 1 && batch.rows[0].kind == RowKind::TooBig) {
        ++m_tooBig;
        ++m_passed;
        if (!m_quietRefused) {
            const std::string say =
                "trawlex-cli: " + std::string(file.path) + ": 4 GiB or more, not searched\n";
            std::fwrite(say.data(), 1, say.size(), stderr);
        }
        if (m_layout == Layout::L || m_printer != nullptr) return;
    }
    FormState::Rows(file, batch);
    if (m_flushPerRow) m_out.Flush();
}

void CliForm::BeginFile(const FileRef& file) {
    ++m_passed;
    m_fileRefused = false;
    (void)file;
}

void CliForm::EndFile(const FileRef& file, int64_t count) {
    FormState::EndFile(file, count);
    if (!m_filesWithout || count != 0 || m_fileRefused) return;
    m_cells.Print(m_out, m_fileCell == FileCell::WalkedPath ? file.path : file.name,
                  ReportRow{0, kNoLine, 0, {}});
    Counted(1);
    if (m_flushPerRow) m_out.Flush();
}

void CliForm::BeginFile(const FileBegan& file) {
    // The row held is its own file's.
    PrintPending();
    m_file.assign(m_fileCell == FileCell::WalkedPath ? file.path : file.name);
    if (m_printer != nullptr) {
        m_fileName.assign(file.name);
        m_filePath.assign(file.path);
        m_printer->BeginFile(FileRef{m_fileName, m_filePath});
    }
}

void CliForm::Counted(size_t rows) {
    m_rowsPrinted += rows;
    if (m_quiet && rows > 0) cli::RequestStop(cli::kStopEnough);
}

void CliForm::AddRows(std::span<const ReportRow> rows) {
    if (m_printer != nullptr) {
        const FileRef file{m_fileName, m_filePath};
        size_t found = 0;
        for (const ReportRow& row : rows) {
            if (m_nullData) {
                m_printer->Row(file, row.line, SwappedLineEnds(row.text), row.count, row.facts);
            } else {
                m_printer->Row(file, row.line, row.text, row.count, row.facts);
            }
            if (row.count >= 0) ++found;
        }
        Counted(found);
        Numbered(rows.size());
        return;
    }
    PrintPending();
    if (m_filesWithout) {
        Numbered(rows.size());
        return;
    }
    if (TraitsOf(m_layout).grouped) {
        // One row per file: its count may still change.
        if (rows.empty()) return;
        for (size_t i = 0; i + 1 < rows.size(); ++i) {
            m_cells.Print(m_out, m_file, rows[i]);
            Counted(1);
        }
        m_pending = rows.back();
        m_pending.text = {};
        m_pendingRow = static_cast<int32_t>(static_cast<uint32_t>(m_rows) +
                                            static_cast<uint32_t>(rows.size()) - 1);
        m_hasPending = true;
    } else {
        for (const ReportRow& row : rows) m_cells.Print(m_out, m_file, row);
        Counted(rows.size());
    }
    Numbered(rows.size());
}

void CliForm::Numbered(size_t rows) {
    // The list's row numbers run on past 2^31 as the report's do: the one
    // number compared is the held row's, which is the latest.
    m_rows = static_cast<int32_t>(static_cast<uint32_t>(m_rows) + static_cast<uint32_t>(rows));
}

void CliForm::SetCount(int32_t row, int64_t count) {
    if (m_hasPending && row == m_pendingRow) m_pending.count = count;
}

void CliForm::EndFile(FileId, int64_t count) {
    if (m_printer != nullptr) m_printer->EndFile(FileRef{m_fileName, m_filePath}, count);
    PrintPending();
    if (m_flushPerFile) m_out.Flush();
}

void CliForm::PrintPending() {
    if (!m_hasPending) return;
    m_cells.Print(m_out, m_file, m_pending);
    m_hasPending = false;
    Counted(1);
}

void CliForm::Finish() {
    // A row still held here belongs to a file the search did not end (it was
    // cancelled in the middle of it): its count is cut short, and the report
    // printed must be what the whole search prints up to there, so that row is
    // left out. In the L layout the row says only that the file holds the
    // string, which is so.
    if (m_hasPending && Visible(m_layout, kCount)) m_hasPending = false;
    PrintPending();
    m_out.Flush();
}
