/*
 * Finds control bytes in a name and rewrites them as visible backslash text, both by the same
 * test.
 */
#include "cli/NameEscape.h"

#include <cstdio>

namespace {

bool IsControl(unsigned char c) {
    // Bytes from 0x80 up are not control bytes here, so UTF-8 names pass unchanged.
    return c < 0x20 || c == 0x7f;
}

}  // namespace

bool NeedsEscape(std::string_view name) {
    for (char c : name) {
        if (IsControl(static_cast<unsigned char>(c))) return true;
    }
    return false;
}

std::string EscapeName(std::string_view name) {
    std::string out;
    out.reserve(name.size() + 8);
    for (char c : name) {
        const auto b = static_cast<unsigned char>(c);
        if (!IsControl(b)) {
            out.push_back(c);
        } else if (b == '\n') {
            out += "\\n";
        } else if (b == '\t') {
            out += "\\t";
        } else if (b == '\r') {
            out += "\\r";
        } else {
            // Holds the four characters of "\x1b" and the ending NUL.
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", b);
            out += hex;
        }
    }
    return out;
}
