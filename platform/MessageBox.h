#pragma once
// The message-box hook. The engine shows what the user must know through
// MessageBox(); each front end installs a hook that presents it: the window as a
// modal box on the UI thread, the command line as one line on standard error,
// tests by recording it. MessageBox() blocks its caller until the hook returns.
// Each box names its purpose, so a hook that treats some boxes its own way asks
// that, never the caption or the text (which are the user's to read).
#include <cstdint>
#include <functional>
#include <string>

namespace tx::os {

inline constexpr uint32_t MB_OK = 0x00000000;
inline constexpr uint32_t MB_ICONSTOP = 0x00000010;
inline constexpr int IDOK = 1;

// What a box is about.
enum class BoxPurpose : uint8_t {
    // "FindFirstFile": a directory of the search could not be entered or listed.
    DirectoryNotListed,
    // "FindNextFile": a directory's listing broke off part way.
    ListingBrokeOff,
    // The search's own named objects (its running mutex, the CANCEL_SEARCH
    // event) could not be made, opened or signalled.
    SearchObjects,
    // The search string is no regular expression the search can take.
    InvalidPattern,
    // The profile could not be read or written.
    Settings,
    // The results could not be saved to a file.
    SaveResults,
    // A result could not be opened.
    OpenResult,
    // A replace, or its undo, could not start or has nothing to undo.
    Replace,
};

using MessageBoxHook = std::function<int(const std::string& text, const std::string& caption,
                                         uint32_t type, BoxPurpose purpose)>;

// Installs the hook (null restores the default, which writes to standard error).
// Call it before any search starts; it is not synchronised against a running one.
void SetMessageBoxHook(MessageBoxHook hook);

// Any thread. Returns the hook's answer (IDOK without a hook).
int MessageBox(const std::string& text, const std::string& caption, uint32_t type,
               BoxPurpose purpose);

}  // namespace tx::os
