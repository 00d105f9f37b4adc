/*
 * Builds the switched-on colourings, for a fixed string or a matcher, and decides whether a report
 * is coloured.
 */
#include "cli/RowColour.h"

#include <cstring>
#include <utility>

RowColour::RowColour(std::string needle, CaseFold fold, Words words)
    : m_on(true), m_needle(std::move(needle)), m_fold(fold), m_words(words) {}

// m_needle stays empty in this form; Hits hands both it and the matcher to FindHits.
RowColour::RowColour(std::shared_ptr<const Matcher> matcher, CaseFold fold, Words words)
    : m_on(true), m_matcher(std::move(matcher)), m_fold(fold), m_words(words) {}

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
    // An unset TERM does not rule colour out.
    return term == nullptr || std::strcmp(term, "dumb") != 0;
}
