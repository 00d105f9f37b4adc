#pragma once
// A form for engine tests: records every call the search makes on the status
// line, the progress bar and the report list as one line of text, and keeps the
// report as rows of cells, so a test can compare what the search did with an
// expected transcript. Message boxes are recorded through the platform hook.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "form/core/FormState.h"
#include "platform/MessageBox.h"

class RecordingForm : public FormState, IStatusText, IProgressBar, IResultsList {
public:
    struct Row {
        std::string path;
        std::string cells[5];
    };

    RecordingForm() {
        m_wndStatus = this;
        m_wndProgress = this;
        m_wndResults = this;
        tx::os::SetMessageBoxHook([this](const std::string& text, const std::string& caption,
                                         uint32_t type) {
            Record("box " + caption + ": " + text + " [" + std::to_string(type) + "]");
            return tx::os::IDOK;
        });
        g_pMainV.store(this);
    }
    ~RecordingForm() override {
        g_pMainV.store(nullptr);
        tx::os::SetMessageBoxHook(nullptr);
    }

    // Progress positions are many and rarely what a test is about; they are
    // kept apart from the transcript unless asked for.
    bool m_recordProgress = false;

    std::vector<std::string> Log() const {
        std::lock_guard lock(m_mutex);
        return m_log;
    }
    std::vector<Row> Rows() const {
        std::lock_guard lock(m_mutex);
        return m_rows;
    }
    std::vector<int32_t> Widths() const {
        std::lock_guard lock(m_mutex);
        return m_widths;
    }
    std::vector<int32_t> ProgressPositions() const {
        std::lock_guard lock(m_mutex);
        return m_progress;
    }
    // Lines of the log that start with `prefix`.
    std::vector<std::string> LogOf(const std::string& prefix) const {
        std::vector<std::string> out;
        for (auto& line : Log()) {
            if (line.rfind(prefix, 0) == 0) out.push_back(line);
        }
        return out;
    }

private:
    void Record(std::string line) {
        std::lock_guard lock(m_mutex);
        m_log.push_back(std::move(line));
    }

    void SetWindowText(std::string text) override { Record("status " + text); }

    void SetRange(int32_t lower, int32_t upper) override {
        Record("range " + std::to_string(lower) + "-" + std::to_string(upper));
    }
    void SetPos(int32_t pos) override {
        std::lock_guard lock(m_mutex);
        m_progress.push_back(pos);
        if (m_recordProgress) m_log.push_back("pos " + std::to_string(pos));
    }

    void DeleteAllItems() override {
        std::lock_guard lock(m_mutex);
        m_rows.clear();
        m_log.push_back("clear");
    }
    bool DeleteColumn(int32_t column) override {
        std::lock_guard lock(m_mutex);
        if (column < 0 || column >= static_cast<int32_t>(m_widths.size())) return false;
        m_widths.erase(m_widths.begin() + column);
        return true;
    }
    void InsertColumn(int32_t index, std::string, int32_t width) override {
        std::lock_guard lock(m_mutex);
        if (index > static_cast<int32_t>(m_widths.size())) index = m_widths.size();
        m_widths.insert(m_widths.begin() + index, width);
    }
    int32_t InsertItem(std::string text, std::string path) override {
        std::lock_guard lock(m_mutex);
        Row row;
        row.cells[0] = std::move(text);
        row.path = std::move(path);
        m_rows.push_back(std::move(row));
        return static_cast<int32_t>(m_rows.size()) - 1;
    }
    void SetItemText(int32_t row, int32_t subItem, std::string text) override {
        std::lock_guard lock(m_mutex);
        if (row >= 0 && row < static_cast<int32_t>(m_rows.size()) && subItem >= 0 &&
            subItem < 5) {
            m_rows[row].cells[subItem] = std::move(text);
        }
    }
    void SetColumnWidth(int32_t column, int32_t width) override {
        std::lock_guard lock(m_mutex);
        if (column >= 0 && column < static_cast<int32_t>(m_widths.size())) {
            m_widths[column] = width;
        }
        m_log.push_back("width " + std::to_string(column) + "=" + std::to_string(width));
    }

    mutable std::mutex m_mutex;
    std::vector<std::string> m_log;
    std::vector<Row> m_rows;
    std::vector<int32_t> m_widths;
    std::vector<int32_t> m_progress;
};
