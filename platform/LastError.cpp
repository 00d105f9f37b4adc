/*
 * Keeps one code per thread, 0 until that thread stores one.
 */
#include "platform/LastError.h"

namespace tx::os {

namespace {
thread_local int32_t t_lastError = 0;
}

int32_t GetLastError() {
    return t_lastError;
}

void SetLastError(int32_t code) {
    t_lastError = code;
}

}  // namespace tx::os
