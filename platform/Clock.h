#pragma once
// The time a search measures its length by, in whole seconds. The real clock
// is the C library's `time`; tests hand the search a clock of their own.
// Threads: any.
#include <cstdint>

namespace tx::os {

class Clock {
  public:
    virtual ~Clock() = default;
    virtual int64_t NowSeconds() = 0;

    static Clock& Real();
};

}  // namespace tx::os
