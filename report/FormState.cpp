#include "report/FormState.h"

#include <array>
#include <charconv>

#include "platform/MessageBox.h"

std::atomic<FormState*> g_pMainV{nullptr};

namespace {

// "%ld": signed decimal, no padding. to_chars gives the same digits without the
// cost of a format parser, which shows on reports of a million lines.
struct Decimal {
    explicit Decimal(int64_t value)
        : m_len(static_cast<size_t>(std::to_chars(m_text, m_text + sizeof m_text, value).ptr -
                                    m_text)) {}
    std::string_view View() const { return {m_text, m_len}; }

  private:
    char m_text[24];
    size_t m_len;
};

std::string FormatLong(int64_t value) {
    return std::string(Decimal(value).View());
}

}  // namespace

void FormState::SetupColumns() {
    if (m_wndResults == nullptr) return;
    while (m_wndResults->DeleteColumn(0)) {
    }
    struct ColumnSetup {
        const char* title;
        int32_t width;
    };
    static constexpr std::array<ColumnSetup, 5> kColumns{
        {{"File", 100}, {"Pos", 50}, {"Count", 50}, {"Line", 200}, {"", 10}}};
    for (int32_t i = 0; i < static_cast<int32_t>(kColumns.size()); ++i) {
        m_wndResults->InsertColumn(i, kColumns[i].title, kColumns[i].width);
    }
}

void FormState::AddRow(std::string_view name, std::string_view text, int64_t line, int64_t count,
                       std::string_view path) {
    if (m_wndResults == nullptr) return;
    const bool grouped = Layouts().Grouped();

    // Consecutive rows nearly always belong to the file just read, so its row
    // is kept at hand and the index is asked only when the file changes.
    if (!m_lastRowValid || path != m_lastPath) {
        auto it = m_rowOfFile.find(path);
        m_lastRowValid = it != m_rowOfFile.end();
        m_lastRow = m_lastRowValid ? it->second : -1;
        m_lastPath.assign(path);
    }

    if (!grouped) {
        // A row of its own, cells and all in one call.
        const int32_t row = m_wndResults->InsertLineRow(name, path, Decimal(count).View(),
                                                        Decimal(line).View(), text);
        if (!m_lastRowValid) {
            m_rowOfFile.emplace(m_lastPath, row);
            m_lastRow = row;
            m_lastRowValid = true;
        }
        return;
    }

    int32_t row = m_lastRow;
    if (row < 0) {
        row = m_wndResults->InsertItem(std::string(name), std::string(path));
        // A file's first row is the one its later grouped rows go to, whichever
        // layout created it.
        if (!m_lastRowValid) {
            m_rowOfFile.emplace(m_lastPath, row);
            m_lastRow = row;
            m_lastRowValid = true;
        }
    }

    m_wndResults->SetItemText(row, kCount, FormatLong(count));
}

void FormState::SetColumnWidths() {
    if (m_wndResults == nullptr) return;
    const std::array<int32_t, kColumnCount> width = Layouts().Widths();
    for (int32_t i = 0; i < static_cast<int32_t>(width.size()); ++i) {
        m_wndResults->SetColumnWidth(i, width[i]);
    }
}

void FormState::DeleteAllRows() {
    m_rowOfFile.clear();
    m_lastPath.clear();
    m_lastRow = -1;
    m_lastRowValid = false;
    if (m_wndResults != nullptr) m_wndResults->DeleteAllItems();
}

bool FormState::Option(SearchOption option) const {
    switch (option) {
        case SearchOption::IgnoreCase:
            return Flag(OPT_I) != 0;
        case SearchOption::Invert:
            return Flag(OPT_V) != 0;
        case SearchOption::SuppressTooBig:
            return Flag(OPT_S) != 0;
        case SearchOption::SubDirs:
            return Flag(SUBDIR) != 0;
        case SearchOption::WholeWord:
            return Flag(OPT_W) != 0;
    }
    return false;
}

void FormState::Status(std::string text) {
    if (m_wndStatus != nullptr) m_wndStatus->SetWindowText(std::move(text));
}

void FormState::ProgressRange(int32_t lower, int32_t upper) {
    if (m_wndProgress != nullptr) m_wndProgress->SetRange(lower, upper);
}

void FormState::Progress(int32_t pos) {
    if (m_wndProgress != nullptr) m_wndProgress->SetPos(pos);
}

int32_t FormState::Box(const std::string& text, const std::string& caption, uint32_t type) {
    return tx::os::MessageBox(text, caption, type);
}
