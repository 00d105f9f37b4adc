#include "platform/ModuleFileName.h"

#include <unistd.h>

#include <vector>

namespace tx::os {

std::string GetModuleFileName() {
    std::vector<char> buf(256);
    for (;;) {
        ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0) return {};
        if (static_cast<size_t>(n) < buf.size()) return std::string(buf.data(), n);
        // Possibly cut off: try again with room to spare.
        buf.resize(buf.size() * 2);
    }
}

}  // namespace tx::os
