#pragma once
// Failures on demand, for tests that must see an operation fail (they run as
// root in CI, so permissions cannot make a listing or an open fail). Compiled in
// always: with nothing injected, each operation pays one relaxed atomic load.
#include <cstdint>
#include <string>
#include <string_view>

namespace tx::os::fault {

enum class Op {
    CreateMutex,  // NamedMutex::Create; `name` is the object's name
    CreateEvent,  // NamedEvent::Create and Open; `name` is the object's name
};

// From now on, `op` fails with `err` where `name` matches ("" matches all), once
// `after` uses of it went ahead.
void Inject(Op op, int32_t err, std::string name = {}, int after = 0);
void ClearAll();

// For the platform layer itself: the error `op` on `name` is to fail with, 0 when
// it goes ahead. `delivered` is the count of uses that went ahead so far.
int32_t Injected(Op op, std::string_view name, int delivered = 0);

}  // namespace tx::os::fault
