#pragma once
// What the walk asks of a descriptor or a name beside opening and listing:
// its type, its file system, the descriptor limit, a small file read whole.
// Threads: any; nothing here keeps state.
#include <cstddef>
#include <cstdint>
#include <string>

namespace tx::os {

// Closes `fd` of the calling thread's table (nothing for -1).
void CloseDescriptor(int fd);

// The soft limit on open descriptors; -1 when there is none.
int64_t DescriptorLimit();
// How many descriptors below `below` are open in the calling thread's table.
int OpenDescriptorsBelow(int below);

// What a name is, as the system tells it; None when it cannot be asked (gone,
// refused).
enum class NameKind : uint8_t { None, Directory, Regular, Other };
// Name `name` in directory `dirFd`, a link followed (Follow) or as it is.
enum class Follow : bool { No, Yes };
NameKind KindAt(int dirFd, const std::string& name, Follow follow);
// An absolute or relative path, as it is (a link is not followed).
NameKind KindOfPath(const std::string& path);

// Whether `fd` lies on a kernel file system with no files to search (proc,
// sysfs and the like), some of which read on without end or fail every read.
bool OnPseudoFileSystem(int fd);

// Reads regular file `name` of directory `dirFd` whole, up to `most` bytes.
// Opened without blocking, so a FIFO in its place cannot hold the caller.
// 0; ENOENT when there is no regular file of that name (a link to nothing,
// a directory); or the errno.
int32_t ReadSmallFileAt(int dirFd, const std::string& name, size_t most, std::string& out);

// Opens directory `path` for reading names in it; -1 with errno when it cannot.
int OpenDirectoryPath(const std::string& path);

}  // namespace tx::os
