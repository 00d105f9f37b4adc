#include "window/SearchSummary.h"

namespace {

std::string Counted(uint64_t n, const char* one, const char* many) {
    return GroupedNumber(n) + " " + (n == 1 ? one : many);
}

}  // namespace

std::string GroupedNumber(uint64_t value) {
    std::string digits = std::to_string(value);
    std::string out;
    out.reserve(digits.size() + digits.size() / 3);
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

std::string SummaryText(const SummaryInput& input, std::string* skippedText) {
    const SearchCounts& c = input.counts;
    if (skippedText != nullptr) skippedText->clear();
    std::string text = c.cancelled ? "Cancelled: " : "";
    const std::string skipped = GroupedNumber(c.skipped) + " skipped";
    if (skippedText != nullptr && c.skipped > 0) *skippedText = skipped;
    // A pattern that passed nothing is most often a typo (a directory without
    // its '/', or the wrong extension): say so instead of "0 files", also
    // when directories that could not be read were passed over on the way.
    if (!c.cancelled && c.searched == 0 && !input.pattern.empty()) {
        std::string dir = input.directory;
        while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
        if (dir.empty()) dir = ".";
        text = "no file matched " + input.pattern + " in " + dir;
        if (c.skipped > 0 || c.ignored > 0) {
            std::string passed;
            if (c.skipped > 0) passed = skipped;
            if (c.ignored > 0) {
                passed += (passed.empty() ? "" : ", ") + GroupedNumber(c.ignored) + " ignored";
            }
            text += " (" + passed + ")";
        }
        return text;
    }
    const std::string files = Counted(c.matched, "file", "files");
    text += input.filesOnly ? files : Counted(c.lines, "line", "lines") + " in " + files;
    text += " (" + GroupedNumber(c.searched) + " searched, " + skipped;
    if (c.ignored > 0) text += ", " + GroupedNumber(c.ignored) + " ignored";
    if (c.threads > 0 && c.threads < c.threadsAsked) {
        text += ", on " + std::to_string(c.threads) + " of " + std::to_string(c.threadsAsked) +
                " threads";
    }
    text += ")";
    return text;
}
