#pragma once
// Read-only maps of part of an open regular file, so the line reader can search
// a big file where it lies in the page cache instead of copying it through a
// buffer, and the guard that keeps a file cut short under its map from ending
// the process.
//
// A map onto a file that another program truncates faults (SIGBUS) at the first
// touch of a page past the new end. RunGuarded turns such a fault, when it hits
// the calling thread's own mapped window, into a plain "the data ended here":
// it leaves the guarded body by a jump and returns false. Every other SIGBUS goes
// on to the handler that was there before, or ends the process as it would have.
#include <cstddef>
#include <cstdint>

namespace tx::os {

class File;

// The file's size now, or -1 with the last error set.
int64_t CurrentSize(const File& file);

// Up to `size` bytes from `offset`, without moving the file position; the count
// that arrived, 0 at the end or on failure.
uint32_t ReadAt(const File& file, void* buf, uint32_t size, uint64_t offset);

// One mapped stretch of a file. At most one window per thread is guarded at a
// time: the one mapped last on that thread.
class FileWindow {
  public:
    FileWindow() = default;
    FileWindow(const FileWindow&) = delete;
    FileWindow& operator=(const FileWindow&) = delete;
    ~FileWindow() { Unmap(); }

    // Maps [offset, offset + length) of `file`, any offset. False, with the last
    // error set, when it cannot; the window is then empty.
    bool Map(const File& file, uint64_t offset, size_t length);
    void Unmap();

    // Whether [offset, offset + length) lies in the window.
    bool Holds(uint64_t offset, size_t length) const {
        return m_base != nullptr && offset >= m_offset && offset + length <= m_offset + m_length;
    }
    // The byte at file offset `offset`, which the window holds.
    const char* At(uint64_t offset) const {
        return static_cast<const char*>(m_base) + m_lead + (offset - m_offset);
    }

  private:
    void* m_base = nullptr;  // page-aligned start of the mapping
    size_t m_mapped = 0;     // bytes mapped from m_base
    size_t m_lead = 0;       // bytes of m_base before m_offset
    uint64_t m_offset = 0;   // file offset of the first byte asked for
    size_t m_length = 0;     // bytes asked for
};

// Runs body(arg). True when it returned; false when it touched a page of this
// thread's mapped window that the file no longer backs. The body is then left
// where it was, by a jump, so from the moment it touches the window until it
// returns it must own nothing that needs undoing: no lock held, no allocation
// made, no object with a destructor on the stack of the frames it leaves. Code
// that runs with such things (a callback into the form, say) must not touch the
// window; a fault there could not be from the window and is passed on.
bool RunGuarded(void (*body)(void*), void* arg);

}  // namespace tx::os
