#pragma once
// The message-box hook. The engine shows what the user must know through
// MessageBox(); each front end installs a hook that presents it: the window as a
// modal box on the UI thread, the command line as one line on standard error,
// tests by recording it. MessageBox() blocks its caller until the hook returns.
#include <cstdint>
#include <functional>
#include <string>

namespace tx::os {

inline constexpr uint32_t MB_OK = 0x00000000;
inline constexpr uint32_t MB_ICONSTOP = 0x00000010;
inline constexpr int IDOK = 1;

using MessageBoxHook =
    std::function<int(const std::string& text, const std::string& caption, uint32_t type)>;

// Installs the hook (null restores the default, which writes to standard error).
// Call it before any search starts; it is not synchronised against a running one.
void SetMessageBoxHook(MessageBoxHook hook);

// Any thread. Returns the hook's answer (IDOK without a hook).
int MessageBox(const std::string& text, const std::string& caption, uint32_t type);

}  // namespace tx::os
