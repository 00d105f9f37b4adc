#pragma once
// A worker's read buffer. It starts on a page boundary, where the kernel's
// copy of a read into it is fastest: a 512 MiB file on one thread took about
// 3% less time than into a buffer 48 bytes past a cache line, with the same
// instructions in this process.
#include <cstddef>
#include <new>
#include <vector>

template <class T>
struct PageAlignedAllocator {
    using value_type = T;
    static constexpr std::align_val_t kAlign{4096};

    PageAlignedAllocator() = default;
    template <class U>
    explicit PageAlignedAllocator(const PageAlignedAllocator<U>&) noexcept {}

    T* allocate(size_t n) { return static_cast<T*>(::operator new(n * sizeof(T), kAlign)); }
    void deallocate(T* p, size_t) noexcept { ::operator delete(p, kAlign); }

    template <class U>
    bool operator==(const PageAlignedAllocator<U>&) const noexcept {
        return true;
    }
};

using ReadBuffer = std::vector<char, PageAlignedAllocator<char>>;
