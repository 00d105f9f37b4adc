#pragma once
// -z: input lines end in NUL bytes. Every file the search opens is read
// through a socket pair by a thread of its own that hands on its bytes with NUL and
// line feed swapped, so the search's lines are the file's NUL-ended records;
// the printer swaps them back in what it prints (SwapLineEnds), and each row
// then ends with a NUL. The search string is swapped too.
//
// Threads: Open on the search's workers; each file's feeder on a detached
// thread that ends at the file's end, at a read error, or when the search
// closes its end (the feeder's send then fails with EPIPE).
#include <string>
#include <string_view>

#include "platform/FileSystem.h"

// NUL and line feed swapped in `bytes`, in place.
void SwapLineEnds(char* bytes, size_t size);
inline std::string SwappedLineEnds(std::string_view text) {
    std::string out(text);
    SwapLineEnds(out.data(), out.size());
    return out;
}

class NullDataFileSystem final : public tx::os::FileSystem {
  public:
    explicit NullDataFileSystem(tx::os::FileSystem& inner) : m_inner(inner) {}
    bool Enter(const tx::os::DirCursor& from, const std::string& dir, tx::os::FollowLinks follow,
               tx::os::DirCursor& out, int32_t& error) override {
        return m_inner.Enter(from, dir, follow, out, error);
    }
    tx::os::Listing List(const tx::os::DirCursor& dir) override { return m_inner.List(dir); }
    tx::os::Listing ListUntil(const tx::os::DirCursor& dir,
                              const std::function<bool()>& stop) override {
        return m_inner.ListUntil(dir, stop);
    }
    tx::os::File Open(const tx::os::DirCursor& dir, const tx::os::FindData& entry,
                      int32_t& error) override;

  private:
    tx::os::FileSystem& m_inner;
};
