#pragma once
// Reader of the fixed version record that the build stores in a named ELF
// section of each executable. Plain C++, so the command line links it too.
// Each user builds a fresh object; the file is read again every time.
#include <cstdint>
#include <string>

// The platform's fixed file-info record: thirteen unsigned 32-bit fields.
struct VS_FIXEDFILEINFO {
    uint32_t dwSignature;  // 0xFEEF04BD
    uint32_t dwStrucVersion;
    uint32_t dwFileVersionMS;
    uint32_t dwFileVersionLS;
    uint32_t dwProductVersionMS;
    uint32_t dwProductVersionLS;
    uint32_t dwFileFlagsMask;
    uint32_t dwFileFlags;
    uint32_t dwFileOS;
    uint32_t dwFileType;
    uint32_t dwFileSubtype;
    uint32_t dwFileDateMS;
    uint32_t dwFileDateLS;
};

class VersionInfo {
  public:
    // Null: the running executable.
    explicit VersionInfo(const char* path = nullptr);

    bool ReadFixedInfo();
    // Bits 1, 2, 4, 8 select the four numbers; each dot belongs to the number
    // after it ("%d" numbers).
    std::string FormatFileVersion(uint32_t mask) const;

    bool m_bValid = false;
    std::string m_strPath;
    VS_FIXEDFILEINFO m_fixedInfo{};
};
