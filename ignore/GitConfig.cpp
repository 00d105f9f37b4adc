#include "ignore/GitConfig.h"

#include <cctype>

namespace tx::ignore {

namespace {

char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualsFolded(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (Lower(a[i]) != Lower(b[i])) return false;
    }
    return true;
}

bool IsSpace(char c) {
    return c == ' ' || c == '\t';
}

// The value from `pos` (after the '='), to the end of its line, as git reads
// it: quotes kept out, escapes read, a comment ended, a '\' at the end of a
// line going on on the next, spaces at the end dropped outside quotes.
std::string ReadValue(std::string_view text, size_t& pos) {
    std::string value;
    bool quoted = false;
    size_t keep = 0;  // value's length without the loose spaces at its end
    while (pos < text.size()) {
        const char c = text[pos++];
        // An open quote ends with its line too (git refuses such a file).
        if (c == '\n') break;
        if (!quoted && (c == '#' || c == ';')) {
            while (pos < text.size() && text[pos] != '\n') ++pos;
            break;
        }
        if (c == '"') {
            quoted = !quoted;
            keep = value.size();
            continue;
        }
        if (c == '\\' && pos < text.size()) {
            const char e = text[pos++];
            if (e == '\n') continue;
            if (e == '\r' && pos < text.size() && text[pos] == '\n') {
                ++pos;
                continue;
            }
            value += e == 'n' ? '\n' : e == 't' ? '\t' : e == 'b' ? '\b' : e;
            keep = value.size();
            continue;
        }
        if (c == '\r' && pos < text.size() && text[pos] == '\n') continue;
        if (!quoted && IsSpace(c)) {
            if (value.empty()) continue;
            value += c;
            continue;
        }
        value += c;
        keep = value.size();
    }
    value.resize(keep);
    return value;
}

}  // namespace

std::optional<std::string> ExcludesFileSetting(std::string_view text) {
    std::optional<std::string> found;
    bool inCore = false;
    size_t pos = 0;
    while (pos < text.size()) {
        while (pos < text.size() &&
               (IsSpace(text[pos]) || text[pos] == '\r' || text[pos] == '\n')) {
            ++pos;
        }
        if (pos >= text.size()) break;
        if (text[pos] == '#' || text[pos] == ';') {
            while (pos < text.size() && text[pos] != '\n') ++pos;
            continue;
        }
        if (text[pos] == '[') {
            const size_t close = text.find(']', pos);
            if (close == std::string_view::npos) break;
            std::string_view head = text.substr(pos + 1, close - pos - 1);
            while (!head.empty() && IsSpace(head.front())) head.remove_prefix(1);
            while (!head.empty() && IsSpace(head.back())) head.remove_suffix(1);
            // [core] alone: a subsection ([core "x"]) or a dotted one is another.
            inCore = EqualsFolded(head, "core");
            pos = close + 1;
            continue;
        }
        size_t end = pos;
        while (end < text.size() &&
               (std::isalnum(static_cast<unsigned char>(text[end])) != 0 || text[end] == '-')) {
            ++end;
        }
        const std::string_view key = text.substr(pos, end - pos);
        pos = end;
        while (pos < text.size() && IsSpace(text[pos])) ++pos;
        std::string value;
        if (pos < text.size() && text[pos] == '=') {
            ++pos;
            value = ReadValue(text, pos);
        } else {
            // A key without a value, or a line we do not read: skip it.
            while (pos < text.size() && text[pos] != '\n') ++pos;
            if (key.empty()) continue;
        }
        if (inCore && EqualsFolded(key, "excludesfile")) found = std::move(value);
    }
    return found;
}

std::string ExpandHome(const std::string& path, const std::string& home) {
    if (path == "~") return home;
    if (path.rfind("~/", 0) == 0) return home + path.substr(1);
    return path;
}

}  // namespace tx::ignore
