/*
 * Each of the two file systems here shows the search's walk a directory holding a single entry.
 * Enter leads to the real file system's current directory, List makes the entry up without reading
 * any directory, and Open ignores the cursor and entry it is given and opens its one source
 * directly.
 */
#include "cli/StandardInput.h"

#include "platform/LastError.h"

bool StandardInputFileSystem::Enter(const tx::os::DirCursor& from, const std::string& dir,
                                    tx::os::FollowLinks follow, tx::os::DirCursor& out,
                                    int32_t& error) {
    // The spec names no directory: only the search's current one is entered.
    if (!dir.empty()) {
        error = ENOTDIR;
        return false;
    }
    return Real().Enter(from, dir, follow, out, error);
}

tx::os::Listing StandardInputFileSystem::List(const tx::os::DirCursor&) {
    tx::os::Listing listing;
    tx::os::FindData entry;
    entry.cFileName = kStandardInputName;
    entry.type = tx::os::EntryType::Regular;
    listing.entries.push_back(std::move(entry));
    return listing;
}

tx::os::File StandardInputFileSystem::Open(const tx::os::DirCursor&, const tx::os::FindData&,
                                           int32_t& error) {
    tx::os::File file = tx::os::File::StandardInput();
    // `error` is written on failure alone, so a caller must test the file first.
    if (!file.IsOpen()) error = tx::os::GetLastError();
    return file;
}

NamedFileSystem::NamedFileSystem(std::string path) : m_path(std::move(path)) {
    // "logs/a.txt" gives "a.txt"; a path without a slash is its own name.
    const size_t slash = m_path.rfind('/');
    m_name = slash == std::string::npos ? m_path : m_path.substr(slash + 1);
}

bool NamedFileSystem::Enter(const tx::os::DirCursor& from, const std::string& dir,
                            tx::os::FollowLinks follow, tx::os::DirCursor& out, int32_t& error) {
    // The spec itself is no directory; its directory part stands for the
    // search's current one, which holds the one entry.
    if (dir == m_path) {
        error = ENOTDIR;
        return false;
    }
    return Real().Enter(from, std::string(), follow, out, error);
}

tx::os::Listing NamedFileSystem::List(const tx::os::DirCursor&) {
    tx::os::Listing listing;
    tx::os::FindData entry;
    entry.cFileName = m_name;
    // Listed as regular even for a FIFO or device; the real kind is not looked up.
    entry.type = tx::os::EntryType::Regular;
    listing.entries.push_back(std::move(entry));
    return listing;
}

tx::os::File NamedFileSystem::Open(const tx::os::DirCursor&, const tx::os::FindData&,
                                   int32_t& error) {
    // Enter dropped the directory part, so m_name under the cursor would miss "logs/a.txt"; the
    // full path finds it.
    tx::os::File file = tx::os::File::OpenNamed(m_path);
    if (!file.IsOpen()) error = tx::os::GetLastError();
    return file;
}
