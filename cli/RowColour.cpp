#include "cli/RowColour.h"

#include <cstring>
#include <utility>

#include "engine/BlockSearch.h"

RowColour::RowColour(std::string needle, CaseFold fold, Words words)
    : m_on(true), m_needle(std::move(needle)), m_fold(fold), m_words(words) {}

size_t RowColour::Find(std::string_view text, size_t from) const {
    for (size_t at = FindOccurrence(text, from, m_needle, m_fold); at != std::string_view::npos;
         at = FindOccurrence(text, at + 1, m_needle, m_fold)) {
        if (m_words == Words::Any) return at;
        const size_t end = at + m_needle.size();
        const bool left = at == 0 || !IsWordByte(static_cast<unsigned char>(text[at - 1]));
        const bool right = end == text.size() || !IsWordByte(static_cast<unsigned char>(text[end]));
        if (left && right) return at;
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
