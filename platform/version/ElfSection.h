#pragma once
// Reads one named section's bytes from an ELF file on disk (32- or 64-bit,
// either byte order), checking every offset and size against the file so
// that a truncated or malformed file is a failure, never a read out of
// bounds. VersionInfo's helper; any thread.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace tx::ver {

enum class ByteOrder { Little, Big };

struct ElfSection {
    std::vector<uint8_t> bytes;
    ByteOrder order = ByteOrder::Little;  // the file's, for decoding the bytes
};

// Empty when the path is not a readable regular ELF file, has no section of
// that name holding file data, or the section is larger than maxSize bytes.
std::optional<ElfSection> ReadElfSection(const char* path, std::string_view name, size_t maxSize);

}  // namespace tx::ver
