#include "cli/NullData.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <thread>
#include <vector>

#include "platform/LastError.h"

void SwapLineEnds(char* bytes, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        if (bytes[i] == '\0') {
            bytes[i] = '\n';
        } else if (bytes[i] == '\n') {
            bytes[i] = '\0';
        }
    }
}

tx::os::File NullDataFileSystem::Open(const tx::os::DirCursor& dir, const tx::os::FindData& entry,
                                      int32_t& error) {
    tx::os::File file = m_inner.Open(dir, entry, error);
    // The walk's own rule files (--ignore-files) are read as they are: their
    // rules are lines ended by line feeds. So is such a file searched.
    if (!file.IsOpen() || entry.cFileName == ".gitignore" || entry.cFileName == ".ignore") {
        return file;
    }
    // A file the listing took for regular is checked as the search would
    // check it: a FIFO or a directory put in its place is no file to read.
    if (!file.Checked() && !file.Check()) {
        error = tx::os::GetLastError();
        return {};
    }
    // A socket pair, not a pipe: a worker that takes a table of descriptors
    // of its own later may hold a copy of the writing end, and the end of
    // the file must reach the reader all the same (shutdown, not close).
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        error = errno;
        return {};
    }
    auto source = std::make_shared<tx::os::File>(std::move(file));
    const int out = ends[1];
    std::thread([source, out] {
        std::vector<char> buf(size_t{64} << 10);
        for (;;) {
            const uint32_t got = source->Read(buf.data(), static_cast<uint32_t>(buf.size()));
            if (got == 0) break;
            SwapLineEnds(buf.data(), got);
            for (uint32_t done = 0; done < got;) {
                // Waits for the search to read; its closing its end ends it
                // (EPIPE), as the end of the search does.
                const ssize_t n = ::send(out, buf.data() + done, got - done, MSG_NOSIGNAL);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) {
                    ::shutdown(out, SHUT_WR);
                    ::close(out);
                    return;
                }
                done += static_cast<uint32_t>(n);
            }
        }
        ::shutdown(out, SHUT_WR);
        ::close(out);
    }).detach();
    return tx::os::File::Stream(ends[0]);
}
