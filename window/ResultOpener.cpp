/*
 * Turns a path into a request to the desktop or into a started editor process. A blank command
 * sends the path through the replaceable desktop opener; any other is split into words, checked,
 * expanded with path and line, looked up on PATH and launched, in that order. Each step that fails
 * shows a message box and returns false, so the caller has nothing more to report.
 */
#include "window/ResultOpener.h"

#include <QDesktopServices>
#include <QFile>

#include <cstdlib>
#include <vector>

#include "platform/MessageBox.h"
#include "window/EditorCommand.h"

namespace {

constexpr const char* kCaption = "Open";

void Refuse(const std::string& what, const std::string& reason) {
    tx::os::MessageBox(what + "\n" + reason, kCaption, tx::os::MB_ICONSTOP,
                       tx::os::BoxPurpose::OpenResult);
}

// fromLocalFile treats the whole string as a path, so a "#" or "?" in a file name does not start a
// fragment or a query.
QUrl LocalUrl(const std::string& path) {
    return QUrl::fromLocalFile(QFile::decodeName(QByteArray::fromStdString(path)));
}

// Empty text is blank too, since the search then finds nothing.
bool IsBlank(const std::string& text) {
    return text.find_first_not_of(" \t\n") == std::string::npos;
}

}  // namespace

namespace ResultOpener {

std::function<bool(const QUrl&)>& DesktopOpener() {
    static std::function<bool(const QUrl&)> opener = [](const QUrl& url) {
        return QDesktopServices::openUrl(url);
    };
    return opener;
}

bool OpenFile(const std::string& path, int64_t line, const std::string& command) {
    if (IsBlank(command)) {
        if (DesktopOpener()(LocalUrl(path))) return true;
        Refuse("Cannot open " + path,
               "The desktop has no application for it; set one with View > Editor Command.");
        return false;
    }
    std::vector<std::string> words;
    std::string error;
    if (!SplitCommandWords(command, words, error)) {
        Refuse("Cannot run the editor command " + command,
               "The command is not valid: " + error + ".");
        return false;
    }
    // The program is the command's own: a name from the searched tree never
    // chooses what runs.
    if (words.front().find("%f") != std::string::npos ||
        words.front().find("%l") != std::string::npos) {
        Refuse("Cannot run the editor command " + command,
               "The program must be named in the command, not by %f or %l.");
        return false;
    }
    // The path goes in after the command was split, so spaces in it never pass through
    // SplitCommandWords.
    std::vector<std::string> argv = ExpandOpenCommand(words, path, line);
    const char* pathVariable = std::getenv("PATH");
    // When PATH is unset, the two standard directories are searched instead.
    const std::string program =
        FindProgram(argv.front(), pathVariable != nullptr ? pathVariable : "/usr/bin:/bin");
    if (program.empty()) {
        Refuse("Cannot run the editor command " + command,
               "There is no program \"" + argv.front() + "\" on PATH.");
        return false;
    }
    // The name is kept as the command gave it, for the message below, because argv's first word is
    // replaced by the program that was found.
    const std::string name = argv.front();
    argv.front() = program;
    if (!LaunchDetached(argv, error)) {
        Refuse("Cannot run the editor command " + command, name + ": " + error + ".");
        return false;
    }
    return true;
}

bool OpenContainingFolder(const std::string& path) {
    const size_t slash = path.rfind('/');
    // The slash is kept, so "/a.c" gives "/" and not an empty string, and "/s/a.c" gives "/s/". A
    // path without a slash stands for the current directory.
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    if (DesktopOpener()(LocalUrl(folder))) return true;
    Refuse("Cannot open " + folder, "The desktop has no application for folders.");
    return false;
}

}  // namespace ResultOpener
