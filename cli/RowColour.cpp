#include "cli/RowColour.h"

#include <cstring>

namespace {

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
