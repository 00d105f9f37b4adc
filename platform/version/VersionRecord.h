#pragma once
// Where the build keeps the version record in an executable, and the record's
// fixed values. Only the record object (VersionRecord.cpp) and VersionInfo use it.
#include <cstdint>

namespace tx::ver {

// The record is the sole content of this section, 52 bytes in the file's own
// byte order.
inline constexpr const char kVersionSection[] = ".tx_version";
inline constexpr uint32_t kFixedInfoSignature = 0xFEEF04BD;
inline constexpr uint32_t kFixedInfoStrucVersion = 0x00010000;
inline constexpr uint32_t kFileFlagsMask = 0x3F;
// The record's operating-system codes know no Linux, so it states "unknown".
inline constexpr uint32_t kFileOsUnknown = 0;
inline constexpr uint32_t kFileTypeApp = 1;

}  // namespace tx::ver
