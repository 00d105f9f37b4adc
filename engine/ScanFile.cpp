// The per-file step of a search: one reader over the file, its marked lines
// numbered and counted into the report, a cancel poll every 5000 lines, and the
// status line and progress bar showing the file while it is read.
#include <string>
#include <string_view>

#include "engine/LineReader.h"
#include "engine/SearchThread.h"
#include "form/core/FormState.h"
#include "platform/NamedObjects.h"

namespace {

// Takes the reader's marked lines into the report.
class ReportSink final : public ILineSink {
  public:
    ReportSink(const std::string& name, const std::string& path) : m_name(name), m_path(path) {}

    void OnReport(int32_t line, std::string_view text) override {
        ++m_nCount;
        if (FormState* form = MainForm()) form->AddRow(m_name, text, line, m_nCount, m_path);
    }
    bool OnPoll(int32_t) override { return tx::os::PollNamedEvent(kCancelSearchName); }

  private:
    const std::string& m_name;
    const std::string& m_path;
    int32_t m_nCount = 0;
};

void SetStatus(std::string text) {
    FormState* form = MainForm();
    if (form != nullptr && form->m_wndStatus != nullptr) {
        form->m_wndStatus->SetWindowText(std::move(text));
    }
}

void SetProgress(int32_t pos) {
    FormState* form = MainForm();
    if (form != nullptr && form->m_wndProgress != nullptr) form->m_wndProgress->SetPos(pos);
}

}  // namespace

void SearchThread::ScanFile(const tx::os::FindData& find, std::string search) {
    const std::string& name = find.cFileName;
    const std::string path = m_strWalked + name;

    if (find.nFileSizeHigh != 0) {
        FormState* form = MainForm();
        if (form != nullptr && Flag(form->OPT_S) == 0) {
            form->AddRow(name, "ERROR: File Too Big", 0, 0, path);
        }
        return;
    }

    SetStatus(name);
    if (FormState* form = MainForm(); form != nullptr && form->m_wndProgress != nullptr) {
        form->m_wndProgress->SetRange(0, 100);
        form->m_wndProgress->SetPos(0);
    }

    // A job that has not set up its buffer still reads, with one of the
    // reader's own.
    const bool lent = m_nReadSize > 0 && m_pReadBuf != nullptr;
    LineReader reader(m_cwd, name, find.nFileSizeLow, search,
                      m_nReadSize > 0 ? m_nReadSize : kReadSize, lent ? m_pReadBuf : nullptr);
    ReportSink sink(name, path);
    reader.Scan(sink);

    SetProgress(0);
    SetStatus("");
}
