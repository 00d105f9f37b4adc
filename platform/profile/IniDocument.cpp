/*
 * Keeps an INI text as a list of lines and edits it in place, so that comments, blank lines and
 * unknown lines survive a change. Parse splits the text and builds an index of sections, each a
 * half-open range of line numbers; Get and Set walk those ranges and classify every line afresh
 * through Line::Of. Whatever adds a line must therefore bring the index up to date before the next
 * lookup. Print joins the lines again.
 */
#include <algorithm>

#include "platform/profile/Profile.h"

namespace {

constexpr std::string_view kBlank = " \t";

std::string_view Trim(std::string_view s) {
    const size_t b = s.find_first_not_of(kBlank);
    if (b == std::string_view::npos) return {};
    const size_t e = s.find_last_not_of(kBlank);
    return s.substr(b, e - b + 1);
}

bool EqualsAsciiNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto fold = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
        // Folds only A to Z, whatever the locale; bytes of non-ASCII letters must match exactly.
        if (fold(a[i]) != fold(b[i])) return false;
    }
    return true;
}

bool HasLineBreak(std::string_view s) {
    return s.find_first_of("\r\n") != std::string_view::npos;
}

}  // namespace

// One line of the text, as the document reads it. Views into the line.
struct IniDocument::Line {
    enum class Kind { Other, Section, Key } kind = Kind::Other;
    std::string_view name;   // the section's or the key's name, trimmed
    std::string_view value;  // a key's value: everything after the first '='

    static Line Of(std::string_view text) {
        Line line;
        std::string_view t = Trim(text);
        if (t.empty() || t.front() == ';' || t.front() == '#') return line;
        if (t.front() == '[') {
            const size_t close = t.find(']');
            // An unclosed header is no section, so the keys below it stay in the section before.
            if (close == std::string_view::npos) return line;
            line.kind = Kind::Section;
            line.name = Trim(t.substr(1, close - 1));
            return line;
        }
        const size_t eq = text.find('=');
        if (eq == std::string_view::npos) return line;
        line.kind = Kind::Key;
        line.name = Trim(text.substr(0, eq));
        // The value is kept untrimmed: " a = 1" gives the name "a" and the value " 1".
        line.value = text.substr(eq + 1);
        return line;
    }
};

void IniDocument::IndexSections() {
    m_sections.clear();
    // The nameless section 0 holds the keys above the first header. For "a=1", "[S]", "b=2" the
    // ranges are 0 to 1 and 2 to 3; the header itself is in neither.
    m_sections.push_back(Section{std::string(), 0, m_lines.size()});
    for (size_t i = 0; i < m_lines.size(); ++i) {
        const Line line = Line::Of(m_lines[i]);
        if (line.kind != Line::Kind::Section) continue;
        m_sections.back().end = i;
        m_sections.push_back(Section{std::string(line.name), i + 1, m_lines.size()});
    }
}

IniDocument IniDocument::Parse(std::string_view text) {
    IniDocument doc;
    doc.m_lines.reserve(static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
    size_t i = 0;
    while (i < text.size()) {
        size_t nl = text.find('\n', i);
        if (nl == std::string_view::npos) nl = text.size();
        std::string_view line = text.substr(i, nl - i);
        // Print ends lines with '\n' alone, so a CRLF text comes out with LF.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        doc.m_lines.emplace_back(line);
        i = nl + 1;
    }
    doc.IndexSections();
    return doc;
}

std::string IniDocument::Print() const {
    size_t size = 0;
    for (const std::string& line : m_lines) size += line.size() + 1;
    std::string out;
    out.reserve(size);
    for (const std::string& line : m_lines) out.append(line).push_back('\n');
    return out;
}

std::optional<std::string> IniDocument::Get(std::string_view section, std::string_view key) const {
    // Sections of the same name are searched in file order as if they were one; the first matching
    // key wins.
    for (const Section& s : m_sections) {
        if (!EqualsAsciiNoCase(s.name, section)) continue;
        for (size_t i = s.begin; i < s.end; ++i) {
            const Line line = Line::Of(m_lines[i]);
            if (line.kind == Line::Kind::Key && EqualsAsciiNoCase(line.name, key))
                return std::string(line.value);
        }
    }
    return std::nullopt;
}

bool IniDocument::Set(std::string_view section, std::string_view key, std::string_view value) {
    // A line break would turn the entry into several lines at the next Parse.
    if (HasLineBreak(value) || HasLineBreak(key) || HasLineBreak(section)) return false;
    // Refuses names that Line::Of would read back differently, since Get could not find them
    // again.
    if (Trim(key) != key || key.empty() || key.find('=') != std::string_view::npos ||
        key.front() == ';' || key.front() == '#' || key.front() == '[')
        return false;
    if (Trim(section) != section || section.find(']') != std::string_view::npos) return false;
    // A document that never went through Parse has no index yet, not even the nameless section.
    if (m_sections.empty()) IndexSections();

    std::string entry;
    entry.append(key).push_back('=');
    entry.append(value);

    // The first matching key is the one Get reads; a new key goes after the
    // last key of the first matching section (or right after its header).
    size_t first = m_sections.size();
    size_t insertAt = 0;
    for (size_t n = 0; n < m_sections.size(); ++n) {
        const Section& s = m_sections[n];
        if (!EqualsAsciiNoCase(s.name, section)) continue;
        if (first == m_sections.size()) {
            first = n;
            insertAt = s.begin;
        }
        for (size_t i = s.begin; i < s.end; ++i) {
            const Line line = Line::Of(m_lines[i]);
            if (line.kind != Line::Kind::Key) continue;
            if (EqualsAsciiNoCase(line.name, key)) {
                // A key line replaces a key line, so the ranges stay valid.
                m_lines[i] = std::move(entry);
                return true;
            }
            // Blank lines and comments after the last key stay below the new one.
            if (n == first) insertAt = i + 1;
        }
    }
    if (first == m_sections.size()) {
        if (!m_lines.empty() && !Trim(m_lines.back()).empty()) m_lines.emplace_back();
        m_lines.push_back("[" + std::string(section) + "]");
        m_lines.push_back(std::move(entry));
        IndexSections();
        return true;
    }
    m_lines.insert(m_lines.begin() + static_cast<std::ptrdiff_t>(insertAt), std::move(entry));
    // With "[S]", "a=1", "", "[T]", a new key in S goes in at 2: S grows from 1-3 to 1-4, and T's
    // empty range moves from 4 to 5.
    ++m_sections[first].end;
    for (size_t n = first + 1; n < m_sections.size(); ++n) {
        ++m_sections[n].begin;
        ++m_sections[n].end;
    }
    return true;
}
