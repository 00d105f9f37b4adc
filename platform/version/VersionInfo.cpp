/*
 * Reads the version section of an ELF file into a VS_FIXEDFILEINFO and formats its file version as
 * text. The constructor settles the path, then runs ReadFixedInfo and keeps the result in
 * m_bValid. A failed read leaves the whole record zero, and FormatFileVersion prints those zeros
 * without consulting m_bValid.
 */
#include "platform/version/VersionInfo.h"

#include "platform/ModuleFileName.h"
#include "platform/version/ElfSection.h"
#include "platform/version/VersionRecord.h"

#include <cstdio>

namespace {

constexpr size_t kFieldCount = 13;
static_assert(sizeof(VS_FIXEDFILEINFO) == kFieldCount * 4);

// There is no bounds check: the caller must already know that the section holds all four bytes of
// field i. Little-endian bytes BD 04 EF FE give 0xFEEF04BD.
uint32_t Field(const tx::ver::ElfSection& s, size_t i) {
    const uint8_t* p = s.bytes.data() + 4 * i;
    if (s.order == tx::ver::ByteOrder::Little)
        return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
    return uint32_t{p[3]} | uint32_t{p[2]} << 8 | uint32_t{p[1]} << 16 | uint32_t{p[0]} << 24;
}

}  // namespace

VersionInfo::VersionInfo(const char* path) {
    if (path != nullptr) {
        m_strPath = path;
    } else {
        m_strPath = tx::os::GetModuleFileName();
        // Without a name the running image can still be opened through proc.
        if (m_strPath.empty()) m_strPath = "/proc/self/exe";
    }
    m_bValid = ReadFixedInfo();
}

bool VersionInfo::ReadFixedInfo() {
    // Cleared first, so that each early return leaves zeros and not the values of an earlier read.
    m_fixedInfo = {};
    // One byte more than a record may hold, so that a longer section is seen
    // as the wrong size rather than cut down to a record.
    const auto section =
        tx::ver::ReadElfSection(m_strPath.c_str(), tx::ver::kVersionSection, 4 * kFieldCount + 1);
    if (!section || section->bytes.size() != 4 * kFieldCount) return false;
    if (Field(*section, 0) != tx::ver::kFixedInfoSignature) return false;
    // The pointers must stand in the order the fields have in the section, since entry i receives
    // field i.
    uint32_t* out[kFieldCount] = {
        &m_fixedInfo.dwSignature,        &m_fixedInfo.dwStrucVersion,
        &m_fixedInfo.dwFileVersionMS,    &m_fixedInfo.dwFileVersionLS,
        &m_fixedInfo.dwProductVersionMS, &m_fixedInfo.dwProductVersionLS,
        &m_fixedInfo.dwFileFlagsMask,    &m_fixedInfo.dwFileFlags,
        &m_fixedInfo.dwFileOS,           &m_fixedInfo.dwFileType,
        &m_fixedInfo.dwFileSubtype,      &m_fixedInfo.dwFileDateMS,
        &m_fixedInfo.dwFileDateLS,
    };
    for (size_t i = 0; i < kFieldCount; ++i) *out[i] = Field(*section, i);
    return true;
}

std::string VersionInfo::FormatFileVersion(uint32_t mask) const {
    const unsigned numbers[4] = {
        m_fixedInfo.dwFileVersionMS >> 16,
        m_fixedInfo.dwFileVersionMS & 0xFFFF,
        m_fixedInfo.dwFileVersionLS >> 16,
        m_fixedInfo.dwFileVersionLS & 0xFFFF,
    };
    std::string text;
    // The longest piece is ".65535", seven bytes with its terminator.
    char buf[8];
    for (int i = 0; i < 4; ++i) {
        if ((mask & (1u << i)) == 0) continue;
        std::snprintf(buf, sizeof buf, i == 0 ? "%u" : ".%u", numbers[i]);
        text += buf;
    }
    return text;
}
