#pragma once
// The DIRSPEC "-": standard input searched as one file named
// "(standard input)", through the engine's own walk. The search is handed
// this file system and the spec kStandardInputName, a pattern in its current
// directory that the one entry listed here passes.
//
// Threads: the search's workers; no state.
#include <string>

#include "platform/FileSystem.h"

inline constexpr const char* kStandardInputName = "(standard input)";

class StandardInputFileSystem final : public tx::os::FileSystem {
  public:
    bool Enter(const tx::os::DirCursor& from, const std::string& dir, tx::os::FollowLinks follow,
               tx::os::DirCursor& out, int32_t& error) override;
    tx::os::Listing List(const tx::os::DirCursor& dir) override;
    tx::os::File Open(const tx::os::DirCursor& dir, const tx::os::FindData& entry,
                      int32_t& error) override;
};

// A DIRSPEC that names an existing file that is not a directory: that file
// alone, whatever it is (a FIFO, /dev/stdin, a process substitution, a
// device), read as File::OpenNamed reads it. The search is handed the spec
// as typed; its last part is the one entry listed, in whatever directory the
// spec's walk enters, and the file opened is the spec's path itself.
class NamedFileSystem final : public tx::os::FileSystem {
  public:
    explicit NamedFileSystem(std::string path);
    bool Enter(const tx::os::DirCursor& from, const std::string& dir, tx::os::FollowLinks follow,
               tx::os::DirCursor& out, int32_t& error) override;
    tx::os::Listing List(const tx::os::DirCursor& dir) override;
    tx::os::File Open(const tx::os::DirCursor& dir, const tx::os::FindData& entry,
                      int32_t& error) override;

  private:
    std::string m_path;
    std::string m_name;
};
