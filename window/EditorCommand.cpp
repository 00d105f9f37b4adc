/*
 * Turns a command line into a running editor in separate steps. SplitCommandWords cuts the text
 * into words, ExpandOpenCommand puts path and line into them, FindProgram looks a program name up,
 * and LaunchDetached starts the finished list. Placeholders are replaced only after splitting, so
 * blanks or quotes in a path can't break an argument apart. The steps share no state; failures
 * come back as false with a text, or as an empty string from FindProgram.
 */
#include "window/EditorCommand.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

// On false, `words` may still hold the words ahead of the open quote, so use it only after true.
bool SplitCommandWords(std::string_view command, std::vector<std::string>& words,
                       std::string& error) {
    words.clear();
    std::string word;
    bool inWord = false;
    size_t i = 0;
    const size_t n = command.size();
    while (i < n) {
        const char c = command[i];
        if (c == ' ' || c == '\t' || c == '\n') {
            if (inWord) words.push_back(std::move(word));
            // A moved-from string has unspecified content; clearing it makes it fit for the next
            // word.
            word.clear();
            inWord = false;
            ++i;
            continue;
        }
        // Set before the quotes are looked at, so '' counts as an empty word: a '' b gives three
        // words.
        inWord = true;
        if (c == '\\') {
            if (i + 1 < n) word += command[i + 1];
            // After a backslash at the very end this steps past `n`; the loop ends and the
            // backslash is dropped.
            i += 2;
        } else if (c == '\'') {
            const size_t close = command.find('\'', i + 1);
            if (close == std::string_view::npos) {
                error = "a single quote is not closed";
                return false;
            }
            word.append(command.substr(i + 1, close - i - 1));
            i = close + 1;
        } else if (c == '"') {
            ++i;
            bool closed = false;
            while (i < n) {
                const char d = command[i];
                if (d == '"') {
                    closed = true;
                    ++i;
                    break;
                }
                if (d == '\\' && i + 1 < n && std::strchr("\"\\$`", command[i + 1]) != nullptr) {
                    word += command[i + 1];
                    i += 2;
                    continue;
                }
                word += d;
                ++i;
            }
            if (!closed) {
                error = "a double quote is not closed";
                return false;
            }
        } else {
            word += c;
            ++i;
        }
    }
    if (inWord) words.push_back(std::move(word));
    if (words.empty()) {
        error = "the command is empty";
        return false;
    }
    return true;
}

std::vector<std::string> ExpandOpenCommand(std::span<const std::string> words,
                                           const std::string& path, int64_t line) {
    std::vector<std::string> argv;
    argv.reserve(words.size() + 1);
    bool hasPath = false;
    const std::string lineText = std::to_string(line);
    for (const std::string& word : words) {
        std::string out;
        for (size_t i = 0; i < word.size(); ++i) {
            if (word[i] != '%' || i + 1 == word.size()) {
                out += word[i];
                continue;
            }
            switch (word[i + 1]) {
                case 'f':
                    out += path;
                    hasPath = true;
                    ++i;
                    break;
                case 'l':
                    out += lineText;
                    ++i;
                    break;
                case '%':
                    out += '%';
                    ++i;
                    break;
                // An unknown pair is kept: only the percent sign is added here, and the next round
                // adds the letter.
                default:
                    out += '%';
                    break;
            }
        }
        argv.push_back(std::move(out));
    }
    if (!hasPath) argv.push_back(path);
    return argv;
}

namespace {

bool IsExecutableFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::string FindProgram(const std::string& program, std::string_view pathVariable) {
    if (program.empty()) return {};
    // Returned unchecked; if it can't be run, the failed exec reports it.
    if (program.find('/') != std::string::npos) return program;
    size_t start = 0;
    for (;;) {
        const size_t colon = pathVariable.find(':', start);
        std::string dir(pathVariable.substr(
            start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
        // In "/bin::/usr/bin" the middle entry is empty and stands for the working directory, as
        // does an empty `pathVariable`.
        if (dir.empty()) dir = ".";
        std::string candidate = dir + "/" + program;
        if (IsExecutableFile(candidate)) return candidate;
        if (colon == std::string_view::npos) return {};
        start = colon + 1;
    }
}

bool LaunchDetached(const std::vector<std::string>& argv, std::string& error) {
    if (argv.empty()) {
        error = "nothing to start";
        return false;
    }
    // Everything the children need is made before the fork: after it, in a
    // process with other threads, only async-signal-safe calls are allowed.
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    // The pointers borrow from `argv`, which must stay unchanged until the fork. The const_cast is
    // there for execve's signature.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    // The grandchild reports a failed exec through this pipe; a successful
    // exec closes it (close-on-exec) with nothing written.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        error = std::strerror(errno);
        return false;
    }
    const pid_t child = ::fork();
    if (child < 0) {
        error = std::strerror(errno);
        ::close(report[0]);
        ::close(report[1]);
        return false;
    }
    if (child == 0) {
        // The middle process exits at once, so the editor is nobody's child
        // here and leaves no zombie behind.
        ::setsid();
        const pid_t grandchild = ::fork();
        if (grandchild < 0) {
            const int e = errno;
            (void)!::write(report[1], &e, sizeof e);
            ::_exit(1);
        }
        if (grandchild == 0) {
            ::execve(args[0], args.data(), environ);
            const int e = errno;
            (void)!::write(report[1], &e, sizeof e);
            ::_exit(127);
        }
        ::_exit(0);
    }
    ::close(report[1]);
    int status = 0;
    // Reaps the middle process, which exits right after its own fork, so this wait is short even
    // if the editor runs for hours.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int childErrno = 0;
    ssize_t got;
    do {
        // Blocks until the write end is closed everywhere, which is why the parent closed its own
        // copy first. A successful exec gives 0 bytes, a failed one the errno value.
        got = ::read(report[0], &childErrno, sizeof childErrno);
    } while (got < 0 && errno == EINTR);
    ::close(report[0]);
    if (got == static_cast<ssize_t>(sizeof childErrno)) {
        error = std::strerror(childErrno);
        return false;
    }
    return true;
}
