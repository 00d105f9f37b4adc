/*
 * Reads ignore files into indexed rules and finds the rule that decides for an entry.
 * RuleFile::Parse turns lines into patterns, then sorts their indices into a map by name, a map by
 * extension and a list to scan; RuleFile::Decide asks all three and keeps the highest index. The
 * free Decide climbs the chain of DirRules from the entry's directory and stops at the first file
 * that has a matching rule, even one that takes the entry back in.
 */
#include "ignore/IgnoreRules.h"

namespace tx::ignore {

namespace {

// Drops the spaces at the end of a rule, but one a '\' keeps (and those
// before it). A lone '\' at the end keeps them all.
std::string_view TrimTrailingSpaces(std::string_view s) {
    size_t keep = 0;  // the end of the last byte that is not a loose space
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\') {
            if (++i >= s.size()) return s;
            keep = i + 1;
        } else if (s[i] != ' ') {
            keep = i + 1;
        }
    }
    return s.substr(0, keep);
}

}  // namespace

std::unique_ptr<RuleFile> RuleFile::Parse(std::string_view text, std::string source) {
    auto file = std::make_unique<RuleFile>();
    file->m_source = std::move(source);
    // A byte-order mark before the first rule is no part of it.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    uint32_t line = 0;
    while (!text.empty()) {
        // Counted before any line is skipped, so Rule::line is the place in the file and not among
        // the rules.
        ++line;
        const size_t lf = text.find('\n');
        std::string_view l = text.substr(0, lf);
        text.remove_prefix(lf == std::string_view::npos ? text.size() : lf + 1);
        // A CR on a last line without a line feed stays part of the rule.
        if (lf != std::string_view::npos && !l.empty() && l.back() == '\r') l.remove_suffix(1);
        if (l.empty() || l[0] == '#') continue;
        l = TrimTrailingSpaces(l);
        Rule rule;
        rule.line = line;
        // One '!' is taken off: "!!a" takes back the name "!a". The '#' test came before this, so
        // "!#a" is a rule for "#a".
        if (!l.empty() && l[0] == '!') {
            rule.negated = true;
            l.remove_prefix(1);
        }
        // Also drops what is empty by now: a line of spaces, a lone "!" or a "/".
        if (!rule.pattern.Parse(l)) continue;
        file->m_rules.push_back(std::move(rule));
    }
    // The rules stay where they are from here on: the index points into them.
    for (uint32_t i = 0; i < file->m_rules.size(); ++i) {
        const glob::Pattern& p = file->m_rules[i].pattern;
        if (p.Literal()) {
            const std::string_view text = p.Text();
            // The key is a view into the rule's own pattern, so m_rules must not grow or move once
            // this loop begins. "a/build" is filed under "build"; without a '/', npos + 1 is 0 and
            // the whole text is the key.
            file->m_names[text.substr(text.rfind('/') + 1)].push_back(i);
        } else if (!p.LastExtension().empty()) {
            file->m_byExtension[p.LastExtension()].push_back(i);
        } else {
            file->m_scan.push_back(i);
        }
    }
    return file;
}

const Rule* RuleFile::Decide(std::string_view path, std::string_view name, bool isDir) const {
    // The latest rule that matches, of the three kinds.
    int64_t best = -1;
    // Goes from the last index down and stops at the first one not above `best`, since what is
    // left cannot win. The order of the three lookups therefore does not change the result.
    auto latest = [&](const std::vector<uint32_t>& rules) {
        for (size_t k = rules.size(); k-- > 0;) {
            const uint32_t i = rules[k];
            if (static_cast<int64_t>(i) <= best) return;
            if (m_rules[i].pattern.Matches(path, name, isDir)) {
                best = i;
                return;
            }
        }
    };
    auto named = [&](const auto& map, std::string_view key) {
        if (map.empty()) return;
        const auto it = map.find(key);
        if (it != map.end()) latest(it->second);
    };
    // A hit only makes a rule a candidate: "a/build" is found for every entry named "build", and
    // Matches then compares the path.
    named(m_names, name);
    if (!m_byExtension.empty()) {
        const size_t dot = name.rfind('.');
        if (dot != std::string_view::npos) {
            // "x.min.js" looks up "js", which finds both "*.js" and "*.min.js"; Matches checks the
            // full suffix.
            const auto it = m_byExtension.find(name.substr(dot + 1));
            if (it != m_byExtension.end()) latest(it->second);
        }
    }
    latest(m_scan);
    return best >= 0 ? &m_rules[static_cast<size_t>(best)] : nullptr;
}

Verdict Decide(const DirRules& dir, std::string_view name, bool isDir, std::string& scratch) {
    // Overwrites scratch before `name` is read, so `name` must not be a view into it.
    scratch.assign(dir.path);
    scratch.append(name);
    const std::string_view full = scratch;
    bool git = true;  // no work tree's top passed yet
    // A work tree's top counts as having rules even with no files, so it is not skipped here and
    // can still shut out the outer .gitignore files.
    const DirRules* level = dir.HasRules() ? &dir : dir.up.get();
    for (; level != nullptr; level = level->up.get()) {
        // For "top" in "sub/plain/" the full path is "sub/plain/top"; the level "sub/" is asked
        // about "plain/top" and the level "" about all of it. This needs each level's path to be a
        // prefix of the paths below it.
        const std::string_view below = full.substr(level->path.size());
        auto ask = [&](const RuleFile* f, Verdict& v) {
            if (f == nullptr) return false;
            const Rule* r = f->Decide(below, name, isDir);
            if (r == nullptr) return false;
            v = Verdict{f, r};
            return true;
        };
        Verdict v;
        if (ask(level->dotIgnore.get(), v)) return v;
        // Above a work tree's top the climb goes on, but for .ignore files alone.
        if (!git) continue;
        if (ask(level->gitIgnore.get(), v)) return v;
        if (level->repoTop) {
            if (ask(level->infoExclude.get(), v)) return v;
            if (ask(level->globalExcludes.get(), v)) return v;
            // Set after this level's own files were asked, so the top's .gitignore still counts.
            git = false;
        }
    }
    return Verdict{};
}

std::vector<std::string> SplitPatterns(std::string_view list) {
    std::vector<std::string> out;
    // The part after the last ';' is handled before the loop ends, so a list without a ';' gives
    // one pattern. There is no escape: a pattern cannot hold a ';'.
    while (true) {
        const size_t semi = list.find(';');
        std::string_view part = list.substr(0, semi);
        while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
        while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
        if (!part.empty()) out.emplace_back(part);
        if (semi == std::string_view::npos) break;
        list.remove_prefix(semi + 1);
    }
    return out;
}

}  // namespace tx::ignore
