/*
 * Turns what a search finds into numbered report rows and passes them to the list control in
 * batches. Rows makes a file the current one through UseFile, Take groups or appends each row into
 * m_out, and Send hands the batch on, while PassRows only numbers rows. Entry i of m_out is row
 * m_sent + i, and grouping relies on that. EndFile, the refusals, RunningOn and SetColumnWidths
 * send first, so the list sees events in the order they were found. Nothing here locks, so the
 * sink's calls must not overlap.
 */
#include "report/FormState.h"

#include <algorithm>
#include <limits>

#include "platform/MessageBox.h"

std::atomic<FormState*> g_pMainV{nullptr};

void FormState::SetupColumns() {
    if (m_wndResults != nullptr) m_wndResults->SetupColumns(kColumnSetup);
}

void FormState::UseFile(std::string_view name, std::string_view path) {
    if (m_haveFile && path == m_filePath && name == m_fileName) return;
    // The rows of the file before go first.
    Send();
    m_haveFile = true;
    m_file = m_nextFile++;
    m_fileName.assign(name);
    m_filePath.assign(path);
    // Rows and PassRows clear the index when the path changes, so a row is found here only when
    // the same path comes again under another name. It then gets a new id but keeps its row.
    auto it = m_rowOfFile.find(path);
    m_fileRow = it != m_rowOfFile.end() ? it->second : -1;
    m_wndResults->BeginFile(FileBegan{m_file, m_fileName, m_filePath});
}

// In a grouped layout a file has one row, and later calls only replace its count; otherwise each
// call appends a row until the numbers run out.
void FormState::Take(std::string_view text, int64_t line, int64_t count, const LineSnip& snip,
                     const LineFacts& facts, RowKind kind) {
    // The layout is read at each row, so a change made during a search groups
    // the rows after it.
    const bool grouped = Layouts().Grouped();
    if (grouped && m_fileRow >= 0) {
        // The file's row takes the count. Still unsent, it is rewritten in
        // place; sent, only its latest count goes.
        if (m_fileRow >= m_sent) {
            // With m_sent at 10 and m_fileRow at 12, this is m_out[2].
            m_out[static_cast<size_t>(m_fileRow - m_sent)].count = count;
            return;
        }
        // Only one count can be pending, so one for another row must go out before it is
        // overwritten.
        if (m_countRow >= 0 && m_countRow != m_fileRow) {
            m_wndResults->SetCount(m_countRow, m_countValue);
        }
        m_countRow = m_fileRow;
        m_countValue = count;
        return;
    }
    // Out of row numbers: a capped list drops the row, otherwise the numbers of the rows already
    // sent are freed.
    if (m_rows == std::numeric_limits<int32_t>::max()) {
        if (m_capRows) return;
        Renumber();
    }
    if (grouped) {
        m_out.push_back(ReportRow{m_file, kNoLine, count, {}, {}, {}, {}, kind});
    } else {
        m_out.push_back(ReportRow{m_file, line, count, text, {}, snip, facts, kind});
    }
    const int32_t row = m_rows++;
    // A file's first row is the one its later grouped rows go to, whichever
    // layout created it.
    if (m_fileRow < 0) {
        m_fileRow = row;
        m_rowOfFile.emplace(m_filePath, row);
    }
}

void FormState::Send() {
    if (m_wndResults == nullptr) return;
    // The pending count belongs to a row the list already has, so it goes out even when no new
    // rows wait.
    if (m_countRow >= 0) {
        m_wndResults->SetCount(m_countRow, m_countValue);
        m_countRow = -1;
    }
    if (m_out.empty()) return;
    if (!m_hitNeedle.empty() || m_hitMatcher) {
        // Found once all are gathered: the spans' vector may move as it grows.
        m_hits.clear();
        m_hitStart.clear();
        for (const ReportRow& row : m_out) {
            m_hitStart.push_back(m_hits.size());
            if (row.HasLine()) {
                FindHits(row.text, m_hitMatcher.get(), m_hitNeedle, m_hitFold, m_hitWords, m_hits);
            }
        }
        // The closing entry gives the last row an end. Rows with 2, 0 and 1 hits yield starts 0,
        // 2, 2, 3, so the second row gets an empty span.
        m_hitStart.push_back(m_hits.size());
        for (size_t i = 0; i < m_out.size(); ++i) {
            m_out[i].hits = std::span<const HitSpan>(m_hits.data() + m_hitStart[i],
                                                     m_hitStart[i + 1] - m_hitStart[i]);
        }
    }
    m_wndResults->AddRows(m_out);
    m_sent += static_cast<int32_t>(m_out.size());
    m_out.clear();
}

// With m_rows 100, m_sent 90 and m_fileRow 95, these become 10, 0 and 5. A file row already sent
// becomes -1, so the file's next grouped row starts a new one. The index is dropped because it
// holds old numbers.
void FormState::Renumber() {
    const int32_t sent = m_sent;
    m_rows -= sent;
    m_sent = 0;
    m_fileRow = m_fileRow >= sent ? m_fileRow - sent : -1;
    m_countRow = -1;
    m_rowOfFile.clear();
}

void FormState::Rows(const FileRef& file, const RowBatch& batch) {
    if (m_wndResults == nullptr) return;
    if (!m_haveFile || file.path != m_filePath) m_rowOfFile.clear();
    UseFile(file.name, file.path);
    // One cursor walks the snips beside the rows, so they must be in ascending row order. With
    // snips for rows 1 and 4, rows 0, 2 and 3 get an empty one.
    auto snip = batch.snips.begin();
    for (size_t i = 0; i < batch.rows.size(); ++i) {
        const RowRecord& row = batch.rows[i];
        const LineFacts facts{row.at, row.bytes, row.hitAt, row.hitLength, row.hash};
        if (snip != batch.snips.end() && snip->row == i) {
            Take(batch.Text(row), row.line, row.count, batch.SnipOf(*snip++), facts, row.kind);
        } else {
            Take(batch.Text(row), row.line, row.count, {}, facts, row.kind);
        }
    }
    Send();
}

void FormState::PassRows(const FileRef& file, size_t rows) {
    if (m_wndResults == nullptr || rows == 0) return;
    if (!m_haveFile || file.path != m_filePath) m_rowOfFile.clear();
    UseFile(file.name, file.path);
    // Empties m_out, so that m_sent equals m_rows and both can advance by the same amount below.
    Send();
    constexpr auto kMost = static_cast<size_t>(std::numeric_limits<int32_t>::max());
    if (!m_capRows && rows > kMost - static_cast<size_t>(m_rows)) Renumber();
    // With m_rows at 2147483640 there is room for 7, so of 10 rows only 7 are numbered.
    const auto taken = static_cast<int32_t>(std::min(rows, kMost - static_cast<size_t>(m_rows)));
    if (taken == 0) return;
    if (m_fileRow < 0) {
        m_fileRow = m_rows;
        m_rowOfFile.emplace(m_filePath, m_fileRow);
    }
    m_rows += taken;
    m_sent += taken;
}

void FormState::EndFile(const FileRef& file, int64_t count) {
    // A file that gave no rows never became the current one, so its end is not reported.
    if (m_wndResults == nullptr || !m_haveFile || file.path != m_filePath) return;
    Send();
    m_wndResults->EndFile(m_file, count);
}

void FormState::RefusedFile(const FileRef& file, int32_t error) {
    if (m_wndResults == nullptr) return;
    Send();
    m_wndResults->Refused(Refusal{Refusal::Kind::File, file.path, file.name, error});
}

void FormState::RefusedDirectory(const FileRef& dir, int32_t error) {
    if (m_wndResults == nullptr) return;
    Send();
    m_wndResults->Refused(Refusal{Refusal::Kind::Directory, dir.path, dir.name, error});
}

void FormState::RunningOn(int32_t running, int32_t asked, int32_t error) {
    if (m_wndResults == nullptr) return;
    Send();
    m_wndResults->RunningOn(running, asked, error);
}

void FormState::SetColumnWidths() {
    if (m_wndResults == nullptr) return;
    Send();
    m_wndResults->SetColumnWidths(Layouts().Widths());
}

// Resets the numbering even without a list. The MarkHits settings must survive this, because they
// may be set before the search starts and BeginSearch calls here.
void FormState::DeleteAllRows() {
    m_rowOfFile.clear();
    m_haveFile = false;
    m_nextFile = 0;
    m_fileName.clear();
    m_filePath.clear();
    m_fileRow = -1;
    m_rows = 0;
    m_sent = 0;
    m_out.clear();
    m_countRow = -1;
    if (m_wndResults != nullptr) m_wndResults->Clear();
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

int32_t FormState::Box(const std::string& text, const std::string& caption, uint32_t type,
                       tx::os::BoxPurpose purpose) {
    return tx::os::MessageBox(text, caption, type, purpose);
}
