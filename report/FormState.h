#pragma once
// The report model: the form's state as a search uses it, and the search's sink.
// The Search command hands the form to the search as its SearchSink; the search
// reads the option flags at each use and hands over what it finds as typed
// rows, which the model groups by the report-list logic (Rows /
// SetColumnWidths / SetupColumns) and sends on as the typed report stream
// (report/ReportEvents.h) to the three controls it drives: status line,
// progress bar, report list. Both front ends (the window's MainV and the
// command line's headless form) derive from FormState, so the engine never
// knows which one it serves.
//
// Threads: the flags are written by the UI thread and read by the workers; each
// is a whole 32-bit atomic (relaxed), so a read sees the old or the new value.
// The sink's calls (and so the control calls) come one at a time from the
// search's workers (and SetupColumns from the UI thread); an implementation
// carries them to its UI thread in order.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/SearchSink.h"
#include "report/Layout.h"
#include "report/ReportEvents.h"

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
    // The search string is a regular expression: read by the Search command,
    // which hands the search its expression.
    std::atomic<int32_t> OPT_R{0};

    // The criteria. UI thread only: the Search command copies them and hands
    // the copies to the worker.
    std::string m_strDirSpec;
    std::string m_strSearch;

    // The controls the worker drives; set by the front end before any search.
    IStatusText* m_wndStatus = nullptr;
    IProgressBar* m_wndProgress = nullptr;
    IReportList* m_wndResults = nullptr;

    // UI thread, at each initial update: drops every column and appends the
    // five columns with their set-up widths. Rows are left alone.
    void SetupColumns();

    // Worker thread, when a search's walk has returned: widths for the layout.
    void SetColumnWidths();

    // Worker thread, at the start of a search: every row goes.
    void DeleteAllRows();

    // Worker thread, before the search gives up "SEARCH_RUNNING": returns once
    // everything sent to the controls has been carried out. Front ends that apply
    // calls at once need not override it.
    virtual void WaitUntilApplied() {}

    // Before a search's first row (before it starts, or in BeginSearch on its
    // thread): from now on the rows sent carry the spans of
    // `needle` in their text (none when it is empty), for a front end that
    // marks them as it renders. Off by default: finding them costs a pass
    // over every line.
    void MarkHits(std::string needle, CaseFold fold, Words words = Words::Any) {
        m_hitNeedle = std::move(needle);
        m_hitFold = fold;
        m_hitWords = words;
    }
    // The same for a regular expression's hits (null: the needle's again).
    void MarkHits(std::shared_ptr<const Matcher> matcher, CaseFold fold, Words words) {
        m_hitMatcher = std::move(matcher);
        m_hitFold = fold;
        m_hitWords = words;
    }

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
    // (300k files in the C layout held 46 MB of index before). One batch is
    // one AddRows call to the list.
    void Rows(const FileRef& file, const RowBatch& batch) override;
    void EndFile(const FileRef& file, int64_t count) override;
    void RefusedFile(const FileRef& file, int32_t error) override;
    void RefusedDirectory(const FileRef& dir, int32_t error) override;
    void RunningOn(int32_t running, int32_t asked, int32_t error) override;
    // Through the platform's message box (the window's, or the command line's
    // line on standard error).
    int32_t Box(const std::string& text, const std::string& caption, uint32_t type,
                tx::os::BoxPurpose purpose) override;
    void EndSearch() override {
        SetColumnWidths();
        WaitUntilApplied();
    }

  protected:
    // At most 2^31 - 1 rows, the list's limit; a front end without such a
    // limit (the command line) sets it false before a search: past it, the
    // rows sent are numbered afresh from 0.
    bool m_capRows = true;
    // Rows of `file` that a front end writes out itself (ReportData::PrintRows)
    // and does not need as events: they are numbered as Rows numbers them, and
    // the file begins as it does there. Ungrouped layouts only.
    void PassRows(const FileRef& file, size_t rows);

  private:
    struct PathHash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    // Makes `file` the file in hand, telling the list when it is a new one.
    void UseFile(std::string_view name, std::string_view path);
    // One row of the file in hand, grouped as the layout asks, into m_out.
    void Take(std::string_view text, int64_t line, int64_t count, const LineSnip& snip = {},
              const LineFacts& facts = {}, RowKind kind = RowKind::Line);
    // Sends what Take gathered.
    void Send();
    // Numbers the rows not sent yet afresh from 0 (m_capRows false).
    void Renumber();

    // First row of each file, found in the C and L layouts; worker thread only.
    std::unordered_map<std::string, int32_t, PathHash, std::equal_to<>> m_rowOfFile;
    // The file in hand: its id, name and path, and its first row (-1: none yet).
    bool m_haveFile = false;
    FileId m_file = 0;
    FileId m_nextFile = 0;
    std::string m_fileName;
    std::string m_filePath;
    int32_t m_fileRow = -1;
    // Rows numbered so far, and of those, how many the list has been sent.
    int32_t m_rows = 0;
    int32_t m_sent = 0;
    std::vector<ReportRow> m_out;
    // The spans of m_out's rows, when asked for.
    std::string m_hitNeedle;
    std::shared_ptr<const Matcher> m_hitMatcher;
    CaseFold m_hitFold = CaseFold::No;
    Words m_hitWords = Words::Any;
    std::vector<HitSpan> m_hits;
    std::vector<size_t> m_hitStart;
    // A Count to send for a row sent before (-1: none).
    int32_t m_countRow = -1;
    int64_t m_countValue = 0;
};

// The window's one live form, null while there is none: set by the window's
// form as its constructor's last step and reset by its destructor. The search
// never reads it; it is handed its sink.
extern std::atomic<FormState*> g_pMainV;
