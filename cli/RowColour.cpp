#include "cli/RowColour.h"

#include <cstring>

#include "cli/CliForm.h"

namespace {

// The colours grep users know: file names magenta, line numbers green,
// separators cyan, matches bold red.
constexpr std::string_view kPath = "\33[35m";
constexpr std::string_view kNumber = "\33[32m";
constexpr std::string_view kSeparator = "\33[36m";
constexpr std::string_view kMatch = "\33[1;31m";
constexpr std::string_view kReset = "\33[m";

char Fold(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

RowColour::RowColour(std::string needle, CaseFold fold)
    : m_on(true), m_needle(std::move(needle)), m_fold(fold) {
    if (m_fold == CaseFold::Yes) {
        for (char& c : m_needle) c = Fold(c);
    }
}

void RowColour::Wrap(OutputBuffer& out, std::string_view sgr, std::string_view text) const {
    if (!m_on || text.empty()) {
        out.Append(text);
        return;
    }
    out.Append(sgr);
    out.Append(text);
    out.Append(kReset);
}

void RowColour::Path(OutputBuffer& out, std::string_view path) const {
    Wrap(out, kPath, path);
}

void RowColour::Number(OutputBuffer& out, std::string_view number) const {
    Wrap(out, kNumber, number);
}

void RowColour::Separator(OutputBuffer& out) const {
    if (!m_on) {
        out.Put(':');
        return;
    }
    Wrap(out, kSeparator, ":");
}

size_t RowColour::Find(std::string_view text, size_t from) const {
    const size_t n = m_needle.size();
    if (n == 0 || text.size() < n) return std::string_view::npos;
    for (size_t i = from; i + n <= text.size(); ++i) {
        size_t k = 0;
        if (m_fold == CaseFold::Yes) {
            while (k < n && Fold(text[i + k]) == m_needle[k]) ++k;
        } else {
            while (k < n && text[i + k] == m_needle[k]) ++k;
        }
        if (k == n) return i;
    }
    return std::string_view::npos;
}

void RowColour::Line(OutputBuffer& out, std::string_view text) const {
    if (!m_on) {
        out.Append(text);
        return;
    }
    size_t done = 0;
    for (size_t at = Find(text, 0); at != std::string_view::npos; at = Find(text, done)) {
        out.Append(text.substr(done, at - done));
        Wrap(out, kMatch, text.substr(at, m_needle.size()));
        done = at + m_needle.size();
    }
    out.Append(text.substr(done));
}

bool UseColour(ColourWhen when, bool isTerminal, const char* noColor, const char* term) {
    switch (when) {
        case ColourWhen::Always:
            return true;
        case ColourWhen::Never:
            return false;
        case ColourWhen::Auto:
            break;
    }
    if (!isTerminal) return false;
    if (noColor != nullptr && noColor[0] != '\0') return false;
    return term == nullptr || std::strcmp(term, "dumb") != 0;
}
