#pragma once
// The lines around a hit, read from the file when the preview asks for them:
// up to `context` lines before and after line `line` (the first line is 1).
// A line is shown up to kShownBytes; the read gives up past kReadLimit bytes,
// so a far line of a huge file never holds the window up. Any thread; no state.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

struct PreviewLines {
    int64_t firstLine = 0;           // number of lines[0]
    std::vector<std::string> lines;  // bytes, without their line feeds
    bool reached = false;            // the hit's line is among them
    std::string error;               // why the file could not be read, else empty
};

inline constexpr size_t kShownBytes = 1000;
inline constexpr uint64_t kReadLimit = uint64_t{64} << 20;

PreviewLines ReadPreview(const std::string& path, int64_t line, int context);

// The number of the first line of the file that `matches` (its bytes, without
// the line feed), for a row that names no line: 0 when none does within
// kReadLimit bytes, or when the file cannot be read (`error` then says why).
int64_t FirstMatchingLine(const std::string& path,
                          const std::function<bool(std::string_view)>& matches, std::string& error);
