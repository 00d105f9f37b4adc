#pragma once
// Opens a result's file, or the folder that holds it: with the editor command
// when there is one (EditorCommand.h), else in the desktop's default
// application. What goes wrong is said in a message box with the reason; it is
// never a silent nothing.
//
// UI thread only.
#include <QUrl>

#include <cstdint>
#include <functional>
#include <string>

namespace ResultOpener {

// How a URL reaches the desktop; QDesktopServices::openUrl unless a test
// puts something else here.
std::function<bool(const QUrl&)>& DesktopOpener();

// Opens `path` (absolute, as bytes) at `line` with `command`, or with the
// desktop when `command` is blank. True when something was started.
bool OpenFile(const std::string& path, int64_t line, const std::string& command);

// Opens the directory that holds `path` with the desktop.
bool OpenContainingFolder(const std::string& path);

}  // namespace ResultOpener
