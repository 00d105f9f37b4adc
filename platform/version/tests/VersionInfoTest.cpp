/*
 * Tests VersionInfo against small ELF files built in memory and against the test program's own
 * file. BuildElf lays out a file from an ElfSpec, TempDir writes it to disk, and VersionInfo's
 * constructor reads it back by path. The rejection tests expect m_bValid to be false, and two of
 * them also expect an all-zero record. The test program itself must be linked with a version
 * record of 1.2.0.0.
 */
#include "platform/version/VersionInfo.h"

#include "platform/ModuleFileName.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kSignature = 0xFEEF04BD;

class TempDir {
  public:
    TempDir() {
        // mkdtemp replaces the X's in place and returns the same buffer, so the template has to be
        // a writable string that lives until m_path has copied it.
        std::string tmpl = (fs::temp_directory_path() / "tx-version-XXXXXX").string();
        m_path = ::mkdtemp(tmpl.data());
    }
    ~TempDir() {
        // With an error_code a failed removal is ignored; an exception leaving a destructor would
        // end the program.
        std::error_code ec;
        fs::remove_all(m_path, ec);
    }
    // The temporary stream is closed at the end of its statement, so the bytes are written before
    // the path is returned. A file of the same name is replaced, which lets the loops reuse
    // "prog".
    std::string File(const std::string& name, const std::vector<uint8_t>& bytes) const {
        const std::string p = (m_path / name).string();
        std::ofstream(p, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        return p;
    }
    fs::path Path() const { return m_path; }

  private:
    fs::path m_path;
};

// A minimal ELF file with sections: null, the name table, and optionally one
// more section with the given name and contents. The section header table
// comes last, so cutting any byte off the end damages it.
struct ElfSpec {
    bool is64 = true;
    bool bigEndian = false;
    std::string sectionName = ".tx_version";
    bool withSection = true;
    std::vector<uint8_t> contents;
    uint32_t sectionType = 1;  // PROGBITS
};

class Bytes {
  public:
    Bytes(bool big) : m_big(big) {}
    // Appends the low n bytes of v. For v 0x0102 and n 2, big-endian shifts by 8 and then 0,
    // giving 01 02; little-endian gives 02 01.
    void U(uint64_t v, unsigned n) {
        for (unsigned i = 0; i < n; ++i) {
            const unsigned shift = 8 * (m_big ? n - 1 - i : i);
            m_b.push_back(static_cast<uint8_t>(v >> shift));
        }
    }
    void Raw(const void* p, size_t n) {
        m_b.insert(m_b.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
    }
    // A size below the current one would cut bytes off, so the offset passed must not lie behind
    // the end.
    void PadTo(size_t n) { m_b.resize(n, 0); }
    std::vector<uint8_t>& v() { return m_b; }

  private:
    bool m_big;
    std::vector<uint8_t> m_b;
};

// Builds the thirteen fields in record order, with the product version equal to the file version.
// Record(1, 10, 0, 255) has ms 0x0001000A and ls 0x000000FF.
std::vector<uint32_t> Record(uint16_t a, uint16_t b, uint16_t c, uint16_t d) {
    const uint32_t ms = uint32_t{a} << 16 | b, ls = uint32_t{c} << 16 | d;
    return {kSignature, 0x10000, ms, ls, ms, ls, 0x3F, 0, 0, 1, 0, 0, 0};
}

// The byte order is chosen apart from the ELF file's, so a test can make the two disagree.
std::vector<uint8_t> RecordBytes(const std::vector<uint32_t>& fields, bool big) {
    Bytes b(big);
    for (uint32_t f : fields) b.U(f, 4);
    return b.v();
}

// Offsets of interest in a built file, for patching.
struct ElfLayout {
    size_t shoff;  // section header table
    size_t shentsize;
    size_t strtabOff;  // name table contents
    size_t dataOff;    // the extra section's contents
};

// All offsets are worked out before a byte is written, because the ELF header needs shoff. With
// the default name, 52 bytes of contents and 64-bit layout, the name table is 23 bytes at 64, the
// data starts at 88 (87 rounded up to 8), the section headers at 144 (from 140), and the file is
// 144 + 3 * 64 = 336 bytes long.
std::vector<uint8_t> BuildElf(const ElfSpec& s, ElfLayout* layout = nullptr) {
    const size_t ehsize = s.is64 ? 64 : 52, shentsize = s.is64 ? 64 : 40;
    // The explicit length keeps the leading null, at which a plain C string would end. Name offset
    // 1 is then ".shstrtab" and 11 the extra section's name.
    std::string strtab("\0.shstrtab\0", 11);
    const size_t nameOff = strtab.size();
    strtab += s.sectionName;
    strtab.push_back('\0');
    const size_t strtabOff = ehsize;
    const size_t dataOff = (strtabOff + strtab.size() + 7) / 8 * 8;
    const size_t shoff = (dataOff + s.contents.size() + 7) / 8 * 8;
    const unsigned shnum = s.withSection ? 3 : 2;
    if (layout) *layout = {shoff, shentsize, strtabOff, dataOff};

    Bytes b(s.bigEndian);
    const uint8_t ident[16] = {
        0x7F, 'E', 'L', 'F', uint8_t(s.is64 ? 2 : 1), uint8_t(s.bigEndian ? 2 : 1), 1};
    b.Raw(ident, 16);
    // Width of the fields that differ between the classes. The ELF header has three of them and 40
    // other bytes, so it comes to 64 or 52 and the name table lands on strtabOff without padding.
    // A section header has six and 16 other bytes: 64 or 40.
    const unsigned w = s.is64 ? 8 : 4;
    b.U(2, 2);   // e_type: executable
    b.U(62, 2);  // e_machine
    b.U(1, 4);   // e_version
    b.U(0, w);   // e_entry
    b.U(0, w);   // e_phoff
    b.U(shoff, w);
    b.U(0, 4);  // e_flags
    b.U(ehsize, 2);
    b.U(0, 2);  // e_phentsize
    b.U(0, 2);  // e_phnum
    b.U(shentsize, 2);
    b.U(shnum, 2);
    b.U(1, 2);  // e_shstrndx
    b.Raw(strtab.data(), strtab.size());
    b.PadTo(dataOff);
    if (!s.contents.empty()) b.Raw(s.contents.data(), s.contents.size());
    b.PadTo(shoff);
    auto header = [&](uint32_t name, uint32_t type, uint64_t off, uint64_t size) {
        b.U(name, 4);
        b.U(type, 4);
        b.U(0, w);  // flags
        b.U(0, w);  // addr
        b.U(off, w);
        b.U(size, w);
        b.U(0, 4);  // link
        b.U(0, 4);  // info
        b.U(1, w);  // addralign
        b.U(0, w);  // entsize
    };
    // The order of these calls sets the section indexes; the name table must be number 1, as
    // e_shstrndx says.
    header(0, 0, 0, 0);
    header(1, 3, strtabOff, strtab.size());
    if (s.withSection)
        header(static_cast<uint32_t>(nameOff), s.sectionType, dataOff, s.contents.size());
    return b.v();
}

// Overwrites n bytes in little-endian order whatever the file's own order, so it suits only files
// built with bigEndian false. The range must lie inside b.
void Patch(std::vector<uint8_t>& b, size_t at, uint64_t v, unsigned n) {
    for (unsigned i = 0; i < n; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Comparing raw memory works because thirteen 32-bit fields leave no padding between them.
bool AllZero(const VS_FIXEDFILEINFO& f) {
    static const VS_FIXEDFILEINFO zero{};
    return std::memcmp(&f, &zero, sizeof f) == 0;
}

// The path does not exist, so construction fails and leaves a zero record to fill in. m_bValid
// stays false, which formatting does not look at.
VersionInfo WithFileVersion(uint32_t ms, uint32_t ls) {
    VersionInfo v("/nonexistent/tx-version");
    v.m_fixedInfo.dwFileVersionMS = ms;
    v.m_fixedInfo.dwFileVersionLS = ls;
    return v;
}

TEST(VersionInfoTest, FormatsTheNumbersTheMaskSelects) {
    struct Case {
        uint32_t ms, ls, mask;
        const char* text;
    };
    const Case cases[] = {
        {0x00010002, 0x00000000, 0, ""},
        {0x00010002, 0x00000000, 1, "1"},
        {0x00010002, 0x00000000, 2, ".2"},
        {0x00010002, 0x00000000, 3, "1.2"},
        {0x00010002, 0x00000000, 12, ".0.0"},
        {0x00010002, 0x00000000, 15, "1.2.0.0"},
        {0x00010002, 0x00000000, 0xFFFFFFF0, ""},  // only the low four bits count
        {0x00010002, 0x00000000, 0x1F, "1.2.0.0"},
        {0x0001000A, 0x000000FF, 15, "1.10.0.255"},
        {0xFFFFFFFF, 0xFFFFFFFF, 15, "65535.65535.65535.65535"},  // no sign
        {0x00000000, 0x00000000, 3, "0.0"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WithFileVersion(c.ms, c.ls).FormatFileVersion(c.mask), c.text)
            << std::hex << c.ms << "." << c.ls << " mask " << c.mask;
}

TEST(VersionInfoTest, ReadsTheRunningProgramsOwnRecord) {
    // Covers both ways to name the running program: the null default and an explicit path.
    for (const VersionInfo& v : {VersionInfo(), VersionInfo(tx::os::GetModuleFileName().c_str())}) {
        ASSERT_TRUE(v.m_bValid) << v.m_strPath;
        EXPECT_EQ(v.FormatFileVersion(15), "1.2.0.0");
        EXPECT_EQ(v.FormatFileVersion(3), "1.2");
        const VS_FIXEDFILEINFO& f = v.m_fixedInfo;
        EXPECT_EQ(f.dwSignature, kSignature);
        EXPECT_EQ(f.dwStrucVersion, 0x00010000u);
        EXPECT_EQ(f.dwProductVersionMS, f.dwFileVersionMS);
        EXPECT_EQ(f.dwProductVersionLS, f.dwFileVersionLS);
        EXPECT_EQ(f.dwFileFlagsMask, 0x3Fu);
        EXPECT_EQ(f.dwFileFlags, 0u);
        EXPECT_EQ(f.dwFileType, 1u);
    }
    EXPECT_FALSE(VersionInfo().m_strPath.empty());
}

TEST(VersionInfoTest, ReadsRecordsOfEveryClassAndByteOrder) {
    TempDir dir;
    for (bool is64 : {true, false}) {
        for (bool big : {false, true}) {
            ElfSpec s;
            s.is64 = is64;
            s.bigEndian = big;
            // The numbers differ from one another, so swapped halves or bytes would change the
            // text.
            s.contents = RecordBytes(Record(1, 10, 0, 255), big);
            const VersionInfo v(dir.File("prog", BuildElf(s)).c_str());
            ASSERT_TRUE(v.m_bValid) << is64 << big;
            EXPECT_EQ(v.FormatFileVersion(15), "1.10.0.255");
            EXPECT_EQ(v.m_fixedInfo.dwFileType, 1u);
        }
    }
}

TEST(VersionInfoTest, FilesWithoutAGoodRecordHaveNoVersion) {
    TempDir dir;
    const auto good = RecordBytes(Record(1, 2, 0, 0), false);
    struct Case {
        const char* what;
        ElfSpec spec;
    };
    std::vector<Case> cases;
    // Each case starts from the good record and applies its tweak last, so it differs from a valid
    // file only in what the tweak changes. The parameter is auto because every lambda has a type
    // of its own.
    auto add = [&](const char* what, auto tweak) {
        ElfSpec s;
        s.contents = good;
        tweak(s);
        cases.push_back({what, s});
    };
    add("no version section", [](ElfSpec& s) { s.withSection = false; });
    // The longer name catches a comparison that stops at the end of the wanted name; the shorter
    // one catches a comparison that stops at the end of the stored name.
    add("a section of another name", [](ElfSpec& s) { s.sectionName = ".tx_versionX"; });
    add("a name that is only a prefix", [](ElfSpec& s) { s.sectionName = ".tx_versio"; });
    add("wrong signature", [](ElfSpec& s) { s.contents[0] ^= 1; });
    // A record is 52 bytes. These 48 pass the reader's limit of 53 and fail the exact size check,
    // while the 56 below are already over the limit.
    add("record one field short", [](ElfSpec& s) { s.contents.resize(48); });
    add("record one field long", [](ElfSpec& s) { s.contents.resize(56); });
    add("empty section", [](ElfSpec& s) { s.contents.clear(); });
    // Type 8 is NOBITS, a section that takes no space in the file, so there are no bytes to read
    // although the header gives an offset and a size.
    add("section with no file data", [](ElfSpec& s) { s.sectionType = 8; });
    // The header says big-endian but the record stays little-endian, so its signature decodes as
    // 0xBD04EFFE.
    add("record in the other byte order", [](ElfSpec& s) { s.bigEndian = true; });
    for (const Case& c : cases) {
        const VersionInfo v(dir.File("prog", BuildElf(c.spec)).c_str());
        EXPECT_FALSE(v.m_bValid) << c.what;
        EXPECT_TRUE(AllZero(v.m_fixedInfo)) << c.what;
    }

    const std::vector<uint8_t> text = {'#', '!', '/', 'b', 'i', 'n', '/', 's', 'h', '\n'};
    // Not only regular files: the last two entries are a directory and a path that does not exist.
    const std::string notElf[] = {
        dir.File("script", text),
        dir.File("empty", {}),
        dir.File("ident-only", {0x7F, 'E', 'L', 'F', 2, 1, 1, 0}),
        dir.Path().string(),
        (dir.Path() / "missing").string(),
    };
    for (const std::string& p : notElf) {
        const VersionInfo v(p.c_str());
        EXPECT_FALSE(v.m_bValid) << p;
        EXPECT_TRUE(AllZero(v.m_fixedInfo)) << p;
        EXPECT_EQ(v.m_strPath, p);
    }
}

// Opening a FIFO for reading normally waits for a writer, and none ever comes here, so a blocking
// open would show as a hang and not as a failed check.
TEST(VersionInfoTest, AFifoIsRefusedWithoutBlocking) {
    TempDir dir;
    const std::string fifo = (dir.Path() / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(VersionInfo(fifo.c_str()).m_bValid);
}

// Patches one field at a time in a good 64-bit little-endian file. In the ELF header, 0x28 is the
// section table's offset, 0x3A the entry size, 0x3C the entry count and 0x3E the name table's
// index; in a section header, 4 is the type, 24 the offset and 32 the size. These positions do not
// hold for 32-bit files.
TEST(VersionInfoTest, MalformedHeadersAreRejected) {
    TempDir dir;
    ElfSpec spec;
    spec.contents = RecordBytes(Record(1, 2, 0, 0), false);
    ElfLayout l{};
    const std::vector<uint8_t> base = BuildElf(spec, &l);
    // Shows that the unpatched file is accepted, so the rejections below come from the patches.
    ASSERT_TRUE(VersionInfo(dir.File("prog", base).c_str()).m_bValid);
    const size_t sec2 = l.shoff + 2 * l.shentsize, sec1 = l.shoff + l.shentsize;
    struct Case {
        const char* what;
        size_t at;
        uint64_t value;
        unsigned width;
    };
    // The wrapping values aim at end checks that add offset and size. A table offset of 2^64 - 9
    // plus 192 bytes of headers wraps to 183, which looks as if it lay inside the 336-byte file.
    // Name offset 11 + 11 is the name table's final null, so that name is empty.
    const Case cases[] = {
        {"bad magic", 1, 'e', 1},
        {"unknown class", 4, 3, 1},
        {"unknown byte order", 5, 0, 1},
        {"unknown ident version", 6, 2, 1},
        {"no section table", 0x28, 0, 8},
        {"section table past the end", 0x28, base.size(), 8},
        {"section table offset wraps", 0x28, ~uint64_t{0} - 8, 8},
        {"entries too small", 0x3A, 40, 2},
        {"more entries than the file holds", 0x3C, 0x7FFF, 2},
        {"name table index out of range", 0x3E, 3, 2},
        {"extended count in a null section 0", 0x3C, 0, 2},
        {"extended name index in a null section 0", 0x3E, 0xFFFF, 2},
        {"name table past the end", sec1 + 24, base.size(), 8},
        {"name table size wraps", sec1 + 32, ~uint64_t{0}, 8},
        {"name table with no file data", sec1 + 4, 8, 4},
        {"name offset past the name table", sec2, 0x1000, 4},
        {"name offset at the last byte", sec2, 11 + 11, 4},
        {"record past the end", sec2 + 24, base.size() - 20, 8},
        {"record offset wraps", sec2 + 24, ~uint64_t{0} - 20, 8},
        {"record size huge", sec2 + 32, uint64_t{1} << 40, 8},
    };
    for (const Case& c : cases) {
        // A fresh copy for each case keeps the damage from adding up.
        std::vector<uint8_t> b = base;
        Patch(b, c.at, c.value, c.width);
        const VersionInfo v(dir.File("prog", b).c_str());
        EXPECT_FALSE(v.m_bValid) << c.what;
        EXPECT_TRUE(AllZero(v.m_fixedInfo)) << c.what;
    }
}

TEST(VersionInfoTest, ExtendedSectionNumberingIsFollowed) {
    // Section 0 carries the count and the name-table index when the header
    // says 0 and SHN_XINDEX.
    TempDir dir;
    ElfSpec spec;
    spec.contents = RecordBytes(Record(1, 2, 0, 0), false);
    ElfLayout l{};
    std::vector<uint8_t> b = BuildElf(spec, &l);
    // The header's own count and index give nothing usable after these two patches, so the file is
    // accepted only if section 0 is consulted. The same patches without the values in section 0
    // are among the rejected cases above.
    Patch(b, 0x3C, 0, 2);
    Patch(b, 0x3E, 0xFFFF, 2);
    Patch(b, l.shoff + 32, 3, 8);  // sh_size of section 0: the count
    Patch(b, l.shoff + 40, 1, 4);  // sh_link of section 0: the name table
    EXPECT_TRUE(VersionInfo(dir.File("prog", b).c_str()).m_bValid);
}

TEST(VersionInfoTest, EveryTruncationOfASmallFileIsRejected) {
    TempDir dir;
    for (bool is64 : {true, false}) {
        ElfSpec spec;
        spec.is64 = is64;
        spec.contents = RecordBytes(Record(1, 2, 0, 0), false);
        const std::vector<uint8_t> b = BuildElf(spec);
        // Starts at the empty file and stops one byte short of the whole, which is 336 bytes for
        // 64-bit and 256 for 32-bit.
        for (size_t n = 0; n < b.size(); ++n) {
            const std::vector<uint8_t> cut(b.begin(), b.begin() + static_cast<long>(n));
            ASSERT_FALSE(VersionInfo(dir.File("prog", cut).c_str()).m_bValid) << is64 << " " << n;
        }
    }
}

// A copy of this very test program, cut shorter and shorter and damaged in
// its headers. Run under AddressSanitizer this shows that no damage leads to
// a read outside what was read from the file.
TEST(VersionInfoTest, DamagedCopiesOfARealProgramNeverReadOutOfBounds) {
    TempDir dir;
    const std::string self = tx::os::GetModuleFileName();
    const std::string copy = (dir.Path() / "copy").string();
    fs::copy_file(self, copy);
    const auto full = static_cast<off_t>(fs::file_size(copy));
    // The undamaged copy must pass, or the later checks would prove nothing.
    ASSERT_TRUE(VersionInfo(copy.c_str()).m_bValid);

    std::vector<uint8_t> header(64);
    {
        std::ifstream in(copy, std::ios::binary);
        in.read(reinterpret_cast<char*>(header.data()), 64);
    }
    // The fields are copied out at their 64-bit positions and in the host's byte order, so the
    // test counts on running as a 64-bit program.
    uint64_t shoff = 0;
    std::memcpy(&shoff, header.data() + 0x28, 8);
    uint16_t shentsize = 0, shnum = 0;
    std::memcpy(&shentsize, header.data() + 0x3A, 2);
    std::memcpy(&shnum, header.data() + 0x3C, 2);
    const uint64_t tableEnd = shoff + uint64_t{shentsize} * shnum;

    // Flip bytes of the ELF header and the section header table, one at a
    // time, with a fixed-seed generator: any outcome but a crash is fine.
    {
        const int fd = ::open(copy.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        uint32_t seed = 12345;
        // Unsigned arithmetic wraps by definition, so the sequence is the same on every run and a
        // failure can be repeated.
        auto next = [&] { return seed = seed * 1103515245u + 12345u; };
        for (int i = 0; i < 3000; ++i) {
            // One round in three hits the 64-byte ELF header, the others the section header table.
            const uint64_t at = i % 3 == 0 ? next() % 64 : shoff + next() % (tableEnd - shoff);
            uint8_t old = 0;
            ASSERT_EQ(::pread(fd, &old, 1, static_cast<off_t>(at)), 1);
            // Flips a single bit. The draw is shifted right first because the lowest bits of this
            // kind of generator repeat after a few steps; the lowest three do so every eight
            // draws.
            const uint8_t flipped = static_cast<uint8_t>(old ^ (1u << (next() >> 16) % 8));
            ASSERT_EQ(::pwrite(fd, &flipped, 1, static_cast<off_t>(at)), 1);
            VersionInfo v(copy.c_str());
            // A flip in a field the reader does not need can leave the file valid, and then the
            // record must still be a real one.
            if (v.m_bValid) {
                EXPECT_EQ(v.m_fixedInfo.dwSignature, kSignature);
            }
            // Puts the byte back, so each flip is tried alone and the copy is whole again for the
            // truncations.
            ASSERT_EQ(::pwrite(fd, &old, 1, static_cast<off_t>(at)), 1);
        }
        ::close(fd);
    }

    // Truncations: every byte across the end of the file, where the section
    // header table lies, then coarse steps down to nothing.
    ASSERT_EQ(::truncate(copy.c_str(), full), 0);
    // Confirms that every flip was undone before the cutting starts.
    ASSERT_TRUE(VersionInfo(copy.c_str()).m_bValid);
    // The first 4096 cuts go one byte at a time, from full - 1 down to full - 4096, and later ones
    // 1013 bytes at a time. off_t is signed, so the last step goes below zero and ends the loop.
    for (off_t n = full - 1; n >= 0; n -= (n > full - 4096 ? 1 : 1013)) {
        ASSERT_EQ(::truncate(copy.c_str(), n), 0);
        ASSERT_FALSE(VersionInfo(copy.c_str()).m_bValid) << "cut to " << n << " of " << full;
    }
}

}  // namespace
