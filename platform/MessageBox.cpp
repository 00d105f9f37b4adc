#include "platform/MessageBox.h"

#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <utility>

namespace tx::os {

namespace {

std::mutex& HookMutex() {
    static std::mutex m;
    return m;
}

MessageBoxHook& Hook() {
    static MessageBoxHook hook;
    return hook;
}

// One write per box, so boxes raised by two threads never interleave on the line.
int WriteToStderr(const std::string& text, const std::string& caption) {
    std::string line;
    line.reserve(caption.size() + text.size() + 3);
    line.append(caption).append(": ").append(text).push_back('\n');
    const char* p = line.data();
    size_t left = line.size();
    while (left > 0) {
        ssize_t n = ::write(STDERR_FILENO, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return IDOK;
}

}  // namespace

void SetMessageBoxHook(MessageBoxHook hook) {
    std::lock_guard lock(HookMutex());
    Hook() = std::move(hook);
}

int MessageBox(const std::string& text, const std::string& caption, uint32_t type,
               BoxPurpose purpose) {
    MessageBoxHook hook;
    {
        std::lock_guard lock(HookMutex());
        hook = Hook();
    }
    // Called outside the lock: a hook blocks until the box is answered.
    if (hook) return hook(text, caption, type, purpose);
    return WriteToStderr(text, caption);
}

}  // namespace tx::os
