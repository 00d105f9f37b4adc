#include "platform/FileMap.h"

#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "platform/File.h"
#include "platform/LastError.h"

namespace tx::os {

namespace {

// What the bus-error handler needs of the calling thread. Initial-exec TLS, so
// the handler reads it without the lazy allocation a dynamic TLS access may do.
struct Guard {
    const char* lo = nullptr;  // the thread's mapped window
    const char* hi = nullptr;
    sigjmp_buf* jump = nullptr;  // set while RunGuarded runs its body
};
__attribute__((tls_model("initial-exec"))) thread_local Guard t_guard;

struct sigaction g_previous;
std::once_flag g_installed;

void PassOn(int sig, siginfo_t* info, void* context) {
    if ((g_previous.sa_flags & SA_SIGINFO) != 0 && g_previous.sa_sigaction != nullptr) {
        g_previous.sa_sigaction(sig, info, context);
        return;
    }
    if (g_previous.sa_handler != SIG_DFL && g_previous.sa_handler != SIG_IGN) {
        g_previous.sa_handler(sig);
        return;
    }
    // The default action: a fault re-runs the faulting access, which faults
    // again and now ends the process; a sent signal is sent once more.
    signal(SIGBUS, SIG_DFL);
    if (info == nullptr || info->si_code <= 0) raise(SIGBUS);
}

void OnBusError(int sig, siginfo_t* info, void* context) {
    const Guard& guard = t_guard;
    const char* addr = info != nullptr ? static_cast<const char*>(info->si_addr) : nullptr;
    if (guard.jump != nullptr && info != nullptr && info->si_code > 0 && addr >= guard.lo &&
        addr < guard.hi) {
        siglongjmp(*guard.jump, 1);
    }
    PassOn(sig, info, context);
}

void Install() {
    struct sigaction action {};
    action.sa_sigaction = OnBusError;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    sigaction(SIGBUS, &action, &g_previous);
}

size_t PageSize() {
    static const size_t size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return size;
}

}  // namespace

int64_t CurrentSize(const File& file) {
    struct stat st;
    if (::fstat(file.Fd(), &st) != 0) {
        SetLastError(errno);
        return -1;
    }
    return static_cast<int64_t>(st.st_size);
}

uint32_t ReadAt(const File& file, void* buf, uint32_t size, uint64_t offset) {
    for (;;) {
        const ssize_t n = ::pread(file.Fd(), buf, size, static_cast<off_t>(offset));
        if (n >= 0) return static_cast<uint32_t>(n);
        if (errno == EINTR) continue;
        SetLastError(errno);
        return 0;
    }
}

bool FileWindow::Map(const File& file, uint64_t offset, size_t length) {
    Unmap();
    if (length == 0) {
        SetLastError(EINVAL);
        return false;
    }
    const size_t lead = static_cast<size_t>(offset % PageSize());
    void* base = ::mmap(nullptr, lead + length, PROT_READ, MAP_SHARED, file.Fd(),
                        static_cast<off_t>(offset - lead));
    if (base == MAP_FAILED) {
        SetLastError(errno);
        return false;
    }
    // Read once from front to back: the kernel reads ahead further and drops
    // the pages behind sooner.
    ::madvise(base, lead + length, MADV_SEQUENTIAL);
    m_base = base;
    m_mapped = lead + length;
    m_lead = lead;
    m_offset = offset;
    m_length = length;
    t_guard.lo = static_cast<const char*>(base);
    t_guard.hi = t_guard.lo + m_mapped;
    return true;
}

void FileWindow::Unmap() {
    if (m_base == nullptr) return;
    if (t_guard.lo == m_base) t_guard.lo = t_guard.hi = nullptr;
    ::munmap(m_base, m_mapped);
    m_base = nullptr;
    m_mapped = m_lead = m_length = 0;
    m_offset = 0;
}

bool RunGuarded(void (*body)(void*), void* arg) {
    std::call_once(g_installed, Install);
    sigjmp_buf jump;
    sigjmp_buf* const outer = t_guard.jump;
    // The mask is saved and restored, or the signal would stay blocked after
    // the jump out of its handler and the next fault would end the process.
    // It costs a system call per guarded body: per file, not per line.
    if (sigsetjmp(jump, 1) != 0) {
        t_guard.jump = outer;
        return false;
    }
    t_guard.jump = &jump;
    body(arg);
    t_guard.jump = outer;
    return true;
}

}  // namespace tx::os
