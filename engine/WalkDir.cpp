#include <string>
#include <utility>

#include "engine/SearchThread.h"
#include "engine/NameFilter.h"
#include "form/core/FormState.h"
#include "platform/DirCursor.h"
#include "platform/DirListing.h"
#include "platform/File.h"
#include "platform/LastError.h"
#include "platform/MessageBox.h"
#include "platform/NamedObjects.h"

namespace {

void SetStatus(std::string text) {
    FormState* form = MainForm();
    if (form != nullptr && form->m_wndStatus != nullptr) {
        form->m_wndStatus->SetWindowText(std::move(text));
    }
}

bool SubdirsWanted() {
    FormState* form = MainForm();
    return form != nullptr && Flag(form->SUBDIR) != 0;
}

// Nesting of the walk on this thread. The outermost level enters the
// directory part as typed, links included; deeper levels enter entries the
// listing reported as real directories and refuse a link put in their place.
thread_local int t_walkDepth = 0;

struct DepthGuard {
    DepthGuard() { ++t_walkDepth; }
    ~DepthGuard() { --t_walkDepth; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;
};

void ReportCannotList(int32_t code, const std::string& spec) {
    SetStatus("");
    tx::os::MessageBox("Error #" + std::to_string(code) + " " + spec, "FindFirstFile",
                       tx::os::MB_ICONSTOP);
}

}  // namespace

void SearchThread::WalkDir(std::string spec, std::string search) {
    const DepthGuard depth;
    const bool hasSlash = spec.find('/') != std::string::npos;
    std::string dirPart;
    std::string pattern;
    SplitDirSpec(spec, m_cwd, dirPart, pattern);

    // The saved directory: this level works in `m_cwd` and gives the parent's
    // cursor and walked prefix back on every way out.
    tx::os::DirCursor entered;
    // Without a '/', the spec names the search's current directory itself;
    // entering it through its handle, not its path, keeps working when that
    // path is too long to resolve or has moved.
    std::string enter = hasSlash ? dirPart : std::string();
    auto follow = tx::os::FollowLinks::Yes;
    if (t_walkDepth > 1) {
        // A subdirectory as listed: a link put in its place since is refused,
        // which needs the name without its trailing '/'.
        follow = tx::os::FollowLinks::No;
        while (enter.size() > 1 && enter.back() == '/') enter.pop_back();
    }
    if (!m_cwd.Enter(enter, follow, entered)) {
        // Listing whatever is current instead would meet this very directory
        // again under SUBDIR; report it as a listing that cannot start.
        ReportCannotList(tx::os::GetLastError(), spec);
        return;
    }
    tx::os::DirCursor saved = std::exchange(m_cwd, std::move(entered));
    const size_t savedWalkedSize = m_strWalked.size();
    if (hasSlash) m_strWalked += dirPart;

    SetStatus(m_cwd.Path());

    {
        tx::os::DirListing listing;
        tx::os::FindData find;
        // Sizes only for the files that are scanned, found as they are opened.
        if (!listing.First(m_cwd, find, tx::os::FileSizes::Skip)) {
            ReportCannotList(tx::os::GetLastError(), spec);
            m_cwd = std::move(saved);
            m_strWalked.resize(savedWalkedSize);
            return;
        }
        for (;;) {
            const bool isDir = (find.dwFileAttributes & tx::os::FILE_ATTRIBUTE_DIRECTORY) != 0;
            if (isDir && find.cFileName[0] != '.') {
                if (SubdirsWanted()) WalkDir(find.cFileName + "/" + pattern, search);
            } else if (MatchFileName(find.cFileName, pattern)) {
                const tx::os::OpenAhead ahead(m_cwd, find);
                ScanFile(find, search);
            }

            if (tx::os::PollNamedEvent(kCancelSearchName)) break;

            if (!listing.Next(find)) {
                const int32_t code = tx::os::GetLastError();
                if (code != tx::os::ERROR_NO_MORE_FILES) {
                    tx::os::MessageBox("Error #" + std::to_string(code), "FindNextFile",
                                       tx::os::MB_ICONSTOP);
                }
                break;
            }
        }
    }

    m_cwd = std::move(saved);
    m_strWalked.resize(savedWalkedSize);
    SetStatus("");
}
