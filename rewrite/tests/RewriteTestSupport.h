#pragma once
// A temporary tree with a replace store of its own, and the plan a search of
// it would hand the rewriter.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/tests/TempDir.h"
#include "rewrite/Rewriter.h"

namespace tx::rewrite::test {

inline std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The plan of a search for `find` in `path`: every line with an occurrence,
// with its first 255 bytes as its row shows them.
inline FilePlan PlanFor(const std::string& path, const Replacer& replacer) {
    FilePlan plan;
    plan.path = path;
    StatKey(path, plan.key);
    const std::string content = Slurp(path);
    int64_t lineNo = 1;
    size_t pos = 0;
    while (pos < content.size()) {
        size_t end = content.find('\n', pos);
        if (end == std::string::npos) end = content.size();
        const std::string_view line = std::string_view(content).substr(pos, end - pos);
        std::vector<HitSpan> spans;
        replacer.Spans(line, spans);
        if (!spans.empty()) plan.lines.push_back({lineNo, std::string(line.substr(0, 255))});
        pos = end + 1;
        ++lineNo;
    }
    return plan;
}

// Names under `dir` (recursively) that hold `part`.
inline std::vector<std::string> NamesWith(const std::string& dir, const std::string& part) {
    std::vector<std::string> found;
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return found;
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        if (name.find(part) != std::string::npos) found.push_back(dir + "/" + name);
        if (e->d_type == DT_DIR) {
            for (auto& f : NamesWith(dir + "/" + name, part)) found.push_back(f);
        }
    }
    ::closedir(d);
    return found;
}

struct Tree {
    tx::test::TempDir tmp;
    std::string storeDir = tmp / "cache";
    std::string Root() const { return tmp / "tree"; }
    Tree() { tmp.Mkdir("tree"); }
    std::string Write(const std::string& rel, const std::string& content) const {
        tmp.Write("tree/" + rel, content);
        return Root() + "/" + rel;
    }
};

}  // namespace tx::rewrite::test
