#pragma once
// Failures on demand, for tests that must see an operation fail (they run as
// root in CI, so permissions cannot make a listing or an open fail). Compiled in
// always: with nothing injected, each operation pays one relaxed atomic load.
#include <cstdint>
#include <string>
#include <string_view>

namespace tx::os::fault {

enum class Op {
    EnterDir,      // DirCursor::Enter; `name` is the directory as asked for
    ListingStart,  // DirListing::First; `name` is the cursor's path
    ListingNext,   // DirListing::Next; `name` is the cursor's path
    OpenFile,      // File::OpenForRead; `name` is the bare name
};

// From now on, `op` fails with `err` where `name` matches ("" matches all). For
// ListingNext, the first `after` entries of each listing still arrive (the one
// DirListing::First gives counts among them).
void Inject(Op op, int32_t err, std::string name = {}, int after = 0);
void ClearAll();

// For the platform layer itself: the error `op` on `name` is to fail with, 0 when
// it goes ahead. `delivered` is the count of entries the listing has given so far.
int32_t Injected(Op op, std::string_view name, int delivered = 0);

}  // namespace tx::os::fault
