/*
 * Reads a file from its start in 64 KiB blocks and counts line feeds, either to collect a window
 * of lines around a number or to find the first line a predicate accepts. Both functions open the
 * file afresh, retry a read that a signal interrupted and stop once the byte limit is reached.
 * They share no state, and a failure comes back as text beside the result.
 */
#include "window/PreviewReader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>

PreviewLines ReadPreview(const std::string& path, int64_t line, int context) {
    PreviewLines out;
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a named pipe.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        out.error = std::strerror(errno);
        return out;
    }
    const int64_t first = std::max<int64_t>(1, line - context);
    const int64_t last = line + context;
    std::deque<std::string> kept;
    std::string current;
    bool cut = false;
    int64_t number = 1;
    uint64_t total = 0;
    char buffer[1 << 16];
    auto endLine = [&] {
        // The move leaves the string in an unspecified state, so the clear below is needed before
        // it takes the next line.
        if (number >= first) kept.push_back(std::move(current));
        current.clear();
        cut = false;
        ++number;
    };
    bool done = false;
    while (!done) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            out.error = std::strerror(errno);
            break;
        }
        if (n == 0) {
            // A last line without a line feed still counts; a file that ends in one gains no empty
            // extra line.
            if (!current.empty()) endLine();
            break;
        }
        total += static_cast<uint64_t>(n);
        for (ssize_t i = 0; i < n && !done; ++i) {
            const char c = buffer[i];
            if (c == '\n') {
                endLine();
                done = number > last;
            } else if (number >= first && !cut) {
                if (current.size() < kShownBytes) {
                    current += c;
                } else {
                    cut = true;
                }
            }
        }
        // The limit is checked once per block, so a read may pass it by less than one buffer. A
        // line still unfinished here is dropped.
        if (!done && total >= kReadLimit) break;
    }
    ::close(fd);
    out.firstLine = first;
    out.lines.assign(std::make_move_iterator(kept.begin()), std::make_move_iterator(kept.end()));
    out.reached = line >= first && line < first + static_cast<int64_t>(out.lines.size());
    return out;
}

int64_t FirstMatchingLine(const std::string& path,
                          const std::function<bool(std::string_view)>& matches,
                          std::string& error) {
    error.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        error = std::strerror(errno);
        return 0;
    }
    std::string current;
    int64_t number = 1;
    int64_t found = 0;
    uint64_t total = 0;
    char buffer[1 << 16];
    while (found == 0) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = std::strerror(errno);
            break;
        }
        if (n == 0) {
            if (!current.empty() && matches(current)) found = number;
            break;
        }
        total += static_cast<uint64_t>(n);
        const char* p = buffer;
        const char* end = buffer + n;
        while (p < end && found == 0) {
            const char* feed =
                static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
            if (feed == nullptr) {
                // The line goes on in the next block, so its start is kept in current. Unlike the
                // preview, lines are not cut at kShownBytes: the predicate sees them whole.
                current.append(p, end);
                break;
            }
            current.append(p, feed);
            if (matches(current)) found = number;
            current.clear();
            ++number;
            p = feed + 1;
        }
        if (total >= kReadLimit) break;
    }
    ::close(fd);
    return found;
}
