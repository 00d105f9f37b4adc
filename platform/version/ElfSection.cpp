#include "platform/version/ElfSection.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tx::ver {
namespace {

constexpr uint8_t kElfClass32 = 1, kElfClass64 = 2;
constexpr uint8_t kElfDataLsb = 1, kElfDataMsb = 2;
constexpr uint32_t kShtNobits = 8;
constexpr uint16_t kShnXindex = 0xFFFF;
// Executables have a few dozen sections with short names; these caps only
// keep a hostile file from making us allocate its whole size.
constexpr uint64_t kMaxTableBytes = uint64_t{4} << 20;
constexpr uint64_t kMaxNameTableBytes = uint64_t{1} << 20;

class Fd {
  public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd() {
        if (m_fd >= 0) ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }

  private:
    int m_fd;
};

// Reads exactly n bytes at off; the caller has checked off + n <= file size.
bool ReadAt(int fd, uint64_t off, void* out, size_t n) {
    auto* p = static_cast<uint8_t*>(out);
    while (n > 0) {
        const ssize_t got = ::pread(fd, p, n, static_cast<off_t>(off));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        p += got;
        n -= static_cast<size_t>(got);
        off += static_cast<uint64_t>(got);
    }
    return true;
}

// Whether [off, off + len) lies inside a file of the given size.
bool Inside(uint64_t off, uint64_t len, uint64_t size) {
    return off <= size && len <= size - off;
}

class Decoder {
  public:
    Decoder(ByteOrder order, bool is64) : m_order(order), m_is64(is64) {}

    uint64_t U(const uint8_t* p, unsigned bytes) const {
        uint64_t v = 0;
        for (unsigned i = 0; i < bytes; ++i) {
            const unsigned at = m_order == ByteOrder::Little ? bytes - 1 - i : i;
            v = v << 8 | p[at];
        }
        return v;
    }
    // A field that is 4 bytes wide in 32-bit files and 8 in 64-bit ones.
    uint64_t Word(const uint8_t* p) const { return U(p, m_is64 ? 8 : 4); }

  private:
    ByteOrder m_order;
    bool m_is64;
};

struct SectionHeader {
    uint32_t name;
    uint32_t type;
    uint64_t offset;
    uint64_t size;
    uint32_t link;
};

SectionHeader DecodeSection(const Decoder& d, bool is64, const uint8_t* p) {
    SectionHeader s{};
    s.name = static_cast<uint32_t>(d.U(p + 0, 4));
    s.type = static_cast<uint32_t>(d.U(p + 4, 4));
    s.offset = d.Word(p + (is64 ? 24 : 16));
    s.size = d.Word(p + (is64 ? 32 : 20));
    s.link = static_cast<uint32_t>(d.U(p + (is64 ? 40 : 24), 4));
    return s;
}

}  // namespace

std::optional<ElfSection> ReadElfSection(const char* path, std::string_view name, size_t maxSize) {
    // Non-blocking, so that a FIFO put where a program should be cannot hang
    // the open; it is refused as not regular just below.
    Fd fd(::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) return std::nullopt;
    const auto fileSize = static_cast<uint64_t>(st.st_size);

    uint8_t eh[64] = {};
    if (!Inside(0, 16, fileSize) || !ReadAt(fd.get(), 0, eh, 16)) return std::nullopt;
    if (std::memcmp(eh,
                    "\x7F"
                    "ELF",
                    4) != 0 ||
        eh[6] != 1)
        return std::nullopt;
    if (eh[4] != kElfClass32 && eh[4] != kElfClass64) return std::nullopt;
    if (eh[5] != kElfDataLsb && eh[5] != kElfDataMsb) return std::nullopt;
    const bool is64 = eh[4] == kElfClass64;
    const ByteOrder order = eh[5] == kElfDataLsb ? ByteOrder::Little : ByteOrder::Big;
    const Decoder d(order, is64);
    const size_t headerSize = is64 ? 64 : 52;
    if (!Inside(0, headerSize, fileSize) || !ReadAt(fd.get(), 16, eh + 16, headerSize - 16))
        return std::nullopt;

    const uint64_t shoff = d.Word(eh + (is64 ? 0x28 : 0x20));
    const uint64_t shentsize = d.U(eh + (is64 ? 0x3A : 0x2E), 2);
    uint64_t shnum = d.U(eh + (is64 ? 0x3C : 0x30), 2);
    uint64_t shstrndx = d.U(eh + (is64 ? 0x3E : 0x32), 2);
    const uint64_t minEntry = is64 ? 64 : 40;
    if (shoff == 0 || shentsize < minEntry) return std::nullopt;

    // Section 0 carries the real count and name-table index when they do not
    // fit the header's 16-bit fields.
    uint8_t first[64] = {};
    if (!Inside(shoff, minEntry, fileSize) || !ReadAt(fd.get(), shoff, first, minEntry))
        return std::nullopt;
    const SectionHeader zero = DecodeSection(d, is64, first);
    if (shnum == 0) shnum = zero.size;
    if (shstrndx == kShnXindex) shstrndx = zero.link;
    if (shnum == 0 || shnum > kMaxTableBytes / shentsize || shstrndx >= shnum) return std::nullopt;
    const uint64_t tableBytes = shnum * shentsize;
    if (!Inside(shoff, tableBytes, fileSize)) return std::nullopt;
    std::vector<uint8_t> table(static_cast<size_t>(tableBytes));
    if (!ReadAt(fd.get(), shoff, table.data(), table.size())) return std::nullopt;
    auto section = [&](uint64_t i) {
        return DecodeSection(d, is64, table.data() + static_cast<size_t>(i * shentsize));
    };

    const SectionHeader names = section(shstrndx);
    if (names.type == kShtNobits || names.size > kMaxNameTableBytes ||
        !Inside(names.offset, names.size, fileSize))
        return std::nullopt;
    std::vector<uint8_t> strtab(static_cast<size_t>(names.size));
    if (!ReadAt(fd.get(), names.offset, strtab.data(), strtab.size())) return std::nullopt;

    for (uint64_t i = 1; i < shnum; ++i) {
        const SectionHeader s = section(i);
        // The name must be followed by its terminating NUL inside the table.
        if (s.name >= strtab.size() || strtab.size() - s.name <= name.size()) continue;
        if (std::memcmp(strtab.data() + s.name, name.data(), name.size()) != 0 ||
            strtab[s.name + name.size()] != 0)
            continue;
        if (s.type == kShtNobits || s.size > maxSize || !Inside(s.offset, s.size, fileSize))
            return std::nullopt;
        ElfSection out;
        out.order = order;
        out.bytes.resize(static_cast<size_t>(s.size));
        if (!ReadAt(fd.get(), s.offset, out.bytes.data(), out.bytes.size())) return std::nullopt;
        return out;
    }
    return std::nullopt;
}

}  // namespace tx::ver
