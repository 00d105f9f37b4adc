#pragma once
// Last-error value of the calling thread. Every failing call of the platform layer
// stores its errno here, so callers can report it the way the messages expect
// ("Error #%ld ..."). Thread-local: the worker and the UI thread never see each
// other's codes.
#include <cstdint>

namespace tx::os {

// End of a directory listing. Not an errno value, so it can never be confused
// with a real failure of the listing.
inline constexpr int32_t ERROR_NO_MORE_FILES = -18;

int32_t GetLastError();
void SetLastError(int32_t code);

}  // namespace tx::os
