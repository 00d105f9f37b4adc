#include "cli/CliForm.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// False when the output cannot take the bytes.
bool WriteAll(int fd, const char* p, size_t left) {
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

OutputBuffer::OutputBuffer(int fd, size_t capacity)
    : m_fd(fd), m_capacity(capacity), m_buf(new char[capacity]) {}

void OutputBuffer::Append(const char* data, size_t size) {
    if (m_used + size <= m_capacity) {
        std::memcpy(m_buf.get() + m_used, data, size);
        m_used += size;
        return;
    }
    Flush();
    if (size < m_capacity) {
        std::memcpy(m_buf.get(), data, size);
        m_used = size;
    } else if (!m_failed && !WriteAll(m_fd, data, size)) {
        m_failed = true;
    }
}

void OutputBuffer::Flush() {
    if (m_used > 0 && !m_failed && !WriteAll(m_fd, m_buf.get(), m_used)) m_failed = true;
    m_used = 0;
}

CliForm::CliForm(Layout layout, FileCell fileCell, OutputBuffer& out)
    : m_layout(layout), m_fileCell(fileCell), m_out(out) {
    SetFlag(OPT_C, layout == Layout::C ? 1 : 0);
    SetFlag(OPT_L, layout == Layout::L ? 1 : 0);
    SetFlag(OPT_H, layout == Layout::H ? 1 : 0);
    SetFlag(OPT_N, layout == Layout::N ? 1 : 0);
    m_wndStatus = this;
    m_wndProgress = this;
    m_wndResults = this;
    SetupColumns();
}

CliForm::~CliForm() = default;

void CliForm::RefusedFile(const FileRef& file, int32_t error) {
    switch (error) {
        // A link to a directory is not descended into, by design; a FIFO,
        // socket, device or broken link is not a file to read. Nothing to say.
        case EISDIR:
        case ENXIO:
        case ENOENT:
            return;
        default:
            break;
    }
    // Our own report in the tree is passed over on purpose: said, not a failure.
    if (error != EBUSY) ++m_refused;
    if (m_quietRefused) return;
    const char* reason = std::strerror(error);
    if (error == EBUSY) reason = "input file is also the output";
    if (error == ENXIO) reason = "not a regular file";
    std::string line = "trawlex-cli: " + std::string(file.path) + ": " + reason + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

void CliForm::RefusedDirectory(const FileRef& dir, int32_t error) {
    // Said in place of the listing's box line, as grep names a directory it
    // cannot read. It makes the exit status 2 also where no box came (a
    // subdirectory refused for its permissions or gone during the walk).
    ++m_refused;
    if (m_quietRefused) return;
    std::string path(dir.path);
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    if (path.empty()) path = ".";
    std::string line = "trawlex-cli: " + path + ": " + std::strerror(error) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

void CliForm::SetWindowText(std::string text) {
    // The scanner empties the status line when a file is done.
    if (m_flushPerFile && text.empty()) m_out.Flush();
    m_status = std::move(text);
}

void CliForm::DeleteAllItems() {
    m_hasPending = false;
    m_streamed = 0;
}

bool CliForm::DeleteColumn(int32_t column) {
    if (column < 0 || column >= m_columns) return false;
    --m_columns;
    return true;
}

void CliForm::InsertColumn(int32_t, std::string, int32_t) {
    ++m_columns;
}

int32_t CliForm::InsertItem(std::string text, std::string path) {
    // The File cell as printed; the bare name is not needed beside it.
    std::string file = m_fileCell == FileCell::WalkedPath ? std::move(path) : std::move(text);
    // The search hands a file's rows over together and never comes back to a
    // file, so a grouped row is final once the next row starts.
    if (m_hasPending) {
        Print(m_pending);
        ++m_streamed;
    }
    m_pending.file = std::move(file);
    for (std::string& cell : m_pending.cells) cell.clear();
    m_hasPending = true;
    m_pendingOfOpenFile = m_fileOpen;
    return m_streamed;
}

void CliForm::BeginFile(const FileRef&) {
    m_fileOpen = true;
}

void CliForm::EndFile(const FileRef&, int64_t) {
    m_fileOpen = false;
    m_pendingOfOpenFile = false;
}

int32_t CliForm::InsertLineRow(std::string_view text, std::string_view path, std::string_view count,
                               std::string_view pos, std::string_view line) {
    // Complete as it comes: printed at once, straight from the reader's text.
    if (m_hasPending) {
        Print(m_pending);
        ++m_streamed;
        m_hasPending = false;
    }
    PrintCells(m_fileCell == FileCell::WalkedPath ? path : text, count, pos, line);
    return m_streamed++;
}

void CliForm::SetItemText(int32_t row, int32_t subItem, std::string text) {
    if (subItem < 0 || subItem >= 5) return;
    if (m_hasPending && row == m_streamed) m_pending.cells[subItem] = std::move(text);
}

void CliForm::Print(const Row& row) {
    PrintCells(row.file, row.cells[2], row.cells[1], row.cells[3]);
}

namespace {

// A std::string as PutCells writes to it.
struct StringOut {
    std::string& s;
    void Append(std::string_view text) { s.append(text); }
    void Put(char c) { s.push_back(c); }
};

}  // namespace

template <class Out>
void CliForm::PutCells(Out& out, std::string_view file, std::string_view count,
                       std::string_view pos, std::string_view line) const {
    const std::string_view cells[] = {file, pos, count, line};
    bool first = true;
    for (int32_t column = kFile; column <= kLine; ++column) {
        if (!Visible(m_layout, static_cast<Column>(column))) continue;
        if (!first) m_colour.Separator(out);
        switch (static_cast<Column>(column)) {
            case kFile:
                m_colour.Path(out, cells[column]);
                break;
            case kPos:
                m_colour.Number(out, cells[column]);
                break;
            case kLine:
                m_colour.Line(out, cells[column]);
                break;
            default:
                out.Append(cells[column]);
                break;
        }
        first = false;
    }
    out.Put('\n');
}

void CliForm::PrintCells(std::string_view file, std::string_view count, std::string_view pos,
                         std::string_view line) {
    PutCells(m_out, file, count, pos, line);
    ++m_rowsPrinted;
}

void CliForm::FormatRow(const FileRef& file, int64_t line, std::string_view text, int64_t count,
                        std::string& out) const {
    char pos[24];
    char cnt[24];
    const auto posLen = static_cast<size_t>(std::to_chars(pos, pos + sizeof pos, line).ptr - pos);
    const auto cntLen = static_cast<size_t>(std::to_chars(cnt, cnt + sizeof cnt, count).ptr - cnt);
    StringOut s{out};
    PutCells(s, m_fileCell == FileCell::WalkedPath ? file.path : file.name, {cnt, cntLen},
             {pos, posLen}, text);
}

void CliForm::FormattedRows(const FileRef&, std::string_view bytes, size_t rows) {
    FlushPending();
    m_out.Append(bytes);
    m_rowsPrinted += rows;
    m_streamed += static_cast<int32_t>(rows);
}

void CliForm::FlushPending() {
    if (!m_hasPending) return;
    Print(m_pending);
    ++m_streamed;
    m_hasPending = false;
}

void CliForm::Finish() {
    // A search cancelled in the middle of a file leaves its row's count cut
    // short: the report printed is what the whole search prints up to there,
    // so that row is left out. In the L layout the row says only that the file
    // holds the string, which is so.
    if (m_hasPending && m_pendingOfOpenFile && Visible(m_layout, kCount)) m_hasPending = false;
    FlushPending();
    m_out.Flush();
}
