#pragma once
// The report model: the form's state as a search uses it, and the search's sink.
// The Search command hands the form to the search as its SearchSink; the search
// reads the option flags at each use and reports what it finds, which the model
// turns into calls on the three controls it drives (status line, progress bar,
// report list) through the report-list logic AddRow / SetColumnWidths /
// SetupColumns. Both front ends (the window's MainV and the command line's
// headless form) derive from FormState, so the engine never knows which one it
// serves.
//
// Threads: the flags are written by the UI thread and read by the workers; each
// is a whole 32-bit atomic (relaxed), so a read sees the old or the new value.
// The sink's calls (and so the control calls) come one at a time from the
// search's workers (and SetupColumns from the UI thread); an implementation
// carries them to its UI thread in order.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "engine/SearchSink.h"
#include "report/Layout.h"

class IStatusText {
  public:
    virtual ~IStatusText() = default;
    virtual void SetWindowText(std::string text) = 0;
};

class IProgressBar {
  public:
    virtual ~IProgressBar() = default;
    virtual void SetRange(int32_t lower, int32_t upper) = 0;
    virtual void SetPos(int32_t pos) = 0;
};

// The report list, a five-column report view. Rows keep the order they were
// inserted in. `path` travels with a row for front ends that show where a file
// lies; the File cell is the row's own text.
class IResultsList {
  public:
    virtual ~IResultsList() = default;
    virtual void DeleteAllItems() = 0;
    // True while there was a column to remove.
    virtual bool DeleteColumn(int32_t column) = 0;
    // An index past the last column appends.
    virtual void InsertColumn(int32_t index, std::string title, int32_t width) = 0;
    // Appends a row; returns its index.
    virtual int32_t InsertItem(std::string text, std::string path) = 0;
    virtual void SetItemText(int32_t row, int32_t subItem, std::string text) = 0;
    virtual void SetColumnWidth(int32_t column, int32_t width) = 0;

    // A row and its cells at once, as AddRow makes one for a line of its own:
    // the row, then its Count, Pos and Line cells in that order. This default
    // makes exactly those calls; a list that can take the cells without a copy
    // of each (the command line, which prints them) overrides it. Returns the
    // row's index.
    virtual int32_t InsertLineRow(std::string_view text, std::string_view path,
                                  std::string_view count, std::string_view pos,
                                  std::string_view line) {
        const int32_t row = InsertItem(std::string(text), std::string(path));
        SetItemText(row, 2, std::string(count));
        SetItemText(row, 1, std::string(pos));
        SetItemText(row, 3, std::string(line));
        return row;
    }
};

inline int32_t Flag(const std::atomic<int32_t>& flag) {
    return flag.load(std::memory_order_relaxed);
}
inline void SetFlag(std::atomic<int32_t>& flag, int32_t value) {
    flag.store(value, std::memory_order_relaxed);
}

class FormState : public SearchSink {
  public:
    FormState() = default;
    FormState(const FormState&) = delete;
    FormState& operator=(const FormState&) = delete;
    virtual ~FormState() = default;

    // Search options and report layouts, 0 or 1, named by their profile keys.
    std::atomic<int32_t> OPT_I{0};
    std::atomic<int32_t> OPT_S{0};
    std::atomic<int32_t> OPT_V{0};
    std::atomic<int32_t> SUBDIR{0};
    std::atomic<int32_t> OPT_C{1};
    std::atomic<int32_t> OPT_L{0};
    std::atomic<int32_t> OPT_H{0};
    std::atomic<int32_t> OPT_N{0};
    // Whole words only: read by the search like OPT_I and OPT_V.
    std::atomic<int32_t> OPT_W{0};

    // The criteria. UI thread only: the Search command copies them and hands
    // the copies to the worker.
    std::string m_strDirSpec;
    std::string m_strSearch;

    // The controls the worker drives; set by the front end before any search.
    IStatusText* m_wndStatus = nullptr;
    IProgressBar* m_wndProgress = nullptr;
    IResultsList* m_wndResults = nullptr;

    // UI thread, at each initial update: drops every column and appends the
    // five columns with their set-up widths. Rows are left alone.
    void SetupColumns();

    // Worker thread, once per reported line or refused file. `name` is the bare
    // name shown in the File cell; `path` is the file as walked and keys its row
    // in the C and L layouts, so files of one name in different directories keep
    // rows of their own.
    void AddRow(std::string_view name, std::string_view text, int64_t line, int64_t count,
                std::string_view path);

    // Worker thread, when a search's walk has returned: widths for the layout.
    void SetColumnWidths();

    // Worker thread, at the start of a search: every row goes.
    void DeleteAllRows();

    // Worker thread, before the search gives up "SEARCH_RUNNING": returns once
    // everything sent to the controls has been carried out. Front ends that apply
    // calls at once need not override it.
    virtual void WaitUntilApplied() {}

    // The layout flags as they stand now.
    LayoutFlags Layouts() const { return {Flag(OPT_C), Flag(OPT_L), Flag(OPT_H), Flag(OPT_N)}; }

    // SearchSink, on the search's workers.
    bool Option(SearchOption option) const override;
    void BeginSearch() override { DeleteAllRows(); }
    void Status(std::string text) override;
    void ProgressRange(int32_t lower, int32_t upper) override;
    void Progress(int32_t pos) override;
    // The search hands a file's rows over together, files in order, and never
    // comes back to a file once the next one starts: the index then needs only
    // the file in hand, so it stays one entry however many files a tree holds
    // (300k files in the C layout held 46 MB of index before).
    void Row(const FileRef& file, int64_t line, std::string_view text, int64_t count) override {
        if (file.path != m_lastPath) m_rowOfFile.clear();
        AddRow(file.name, text, line, count, file.path);
    }
    // Through the platform's message box (the window's, or the command line's
    // line on standard error).
    int32_t Box(const std::string& text, const std::string& caption, uint32_t type) override;
    void EndSearch() override {
        SetColumnWidths();
        WaitUntilApplied();
    }

  private:
    struct PathHash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    // First row of each file, found in the C and L layouts; worker thread only.
    std::unordered_map<std::string, int32_t, PathHash, std::equal_to<>> m_rowOfFile;
    std::string m_lastPath;
    int32_t m_lastRow = -1;
    bool m_lastRowValid = false;
};

// The window's one live form, null while there is none: set by the window's
// form as its constructor's last step and reset by its destructor. The search
// never reads it; it is handed its sink.
extern std::atomic<FormState*> g_pMainV;
