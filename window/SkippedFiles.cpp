#include "window/SkippedFiles.h"

#include <utility>

void SkippedFiles::Clear() {
    std::lock_guard lock(m_mutex);
    m_entries.clear();
    m_entries.shrink_to_fit();
    m_total = 0;
    m_bytes = 0;
    m_full = false;
}

void SkippedFiles::Add(std::string path, int32_t error, std::string reason) {
    std::lock_guard lock(m_mutex);
    ++m_total;
    if (m_full) return;
    if (m_entries.size() == kKept || path.size() > kKeptBytes - m_bytes) {
        m_full = true;
        return;
    }
    m_bytes += path.size();
    m_entries.push_back({std::move(path), error, std::move(reason)});
}

SkippedFiles::Snapshot SkippedFiles::Take() const {
    std::lock_guard lock(m_mutex);
    return {m_entries, m_total};
}

uint64_t SkippedFiles::Total() const {
    std::lock_guard lock(m_mutex);
    return m_total;
}
