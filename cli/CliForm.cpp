#include "cli/CliForm.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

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

CliForm::CliForm(CliLayout layout, FileCell fileCell, OutputBuffer& out)
    : m_layout(layout), m_fileCell(fileCell), m_out(out) {
    SetFlag(OPT_C, layout == CliLayout::C ? 1 : 0);
    SetFlag(OPT_L, layout == CliLayout::L ? 1 : 0);
    SetFlag(OPT_H, layout == CliLayout::H ? 1 : 0);
    SetFlag(OPT_N, layout == CliLayout::N ? 1 : 0);
    m_wndStatus = this;
    m_wndProgress = this;
    m_wndResults = this;
    SetupColumns();
    g_pMainV.store(this, std::memory_order_release);
}

CliForm::~CliForm() {
    g_pMainV.store(nullptr, std::memory_order_release);
}

void CliForm::SetWindowText(std::string text) {
    // The scanner empties the status line when a file is done.
    if (m_flushPerFile && text.empty()) m_out.Flush();
    m_status = std::move(text);
}

void CliForm::DeleteAllItems() {
    m_hasPending = false;
    m_streamed = 0;
    m_rows.clear();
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
    if (!Streams()) {
        m_rows.emplace_back();
        m_rows.back().file = std::move(file);
        return static_cast<int32_t>(m_rows.size()) - 1;
    }
    if (m_hasPending) {
        Print(m_pending);
        ++m_streamed;
    }
    m_pending.file = std::move(file);
    for (std::string& cell : m_pending.cells) cell.clear();
    m_hasPending = true;
    return m_streamed;
}

int32_t CliForm::InsertLineRow(std::string_view text, std::string_view path, std::string_view count,
                               std::string_view pos, std::string_view line) {
    if (!Streams()) return IResultsList::InsertLineRow(text, path, count, pos, line);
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
    if (Streams()) {
        if (m_hasPending && row == m_streamed) m_pending.cells[subItem] = std::move(text);
        return;
    }
    if (row >= 0 && row < static_cast<int32_t>(m_rows.size())) {
        m_rows[row].cells[subItem] = std::move(text);
    }
}

void CliForm::Print(const Row& row) {
    PrintCells(row.file, row.cells[2], row.cells[1], row.cells[3]);
}

void CliForm::PrintCells(std::string_view file, std::string_view count, std::string_view pos,
                         std::string_view line) {
    switch (m_layout) {
        case CliLayout::C:
            m_colour.Path(m_out, file);
            m_colour.Separator(m_out);
            m_out.Append(count);
            break;
        case CliLayout::L:
            m_colour.Path(m_out, file);
            break;
        case CliLayout::H:
            m_colour.Line(m_out, line);
            break;
        case CliLayout::N:
            m_colour.Path(m_out, file);
            m_colour.Separator(m_out);
            m_colour.Number(m_out, pos);
            m_colour.Separator(m_out);
            m_colour.Line(m_out, line);
            break;
    }
    m_out.Put('\n');
    ++m_rowsPrinted;
}

void CliForm::Finish() {
    if (m_hasPending) {
        Print(m_pending);
        ++m_streamed;
        m_hasPending = false;
    }
    for (const Row& row : m_rows) Print(row);
    m_rows.clear();
    m_out.Flush();
}
