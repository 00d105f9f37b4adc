#include "engine/WalkIgnore.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>

#include "ignore/GitConfig.h"
#include "platform/FileFacts.h"

using tx::ignore::DirRules;
using tx::ignore::RuleFile;

namespace {

// Beyond this an ignore file is read no further: what a rule file of 64 MiB
// holds already costs more to match than any tree is worth.
constexpr size_t kMostRuleBytes = size_t{64} << 20;

// 0, ENOENT when there is no such regular file to read, or the errno.
// Non-blocking: a FIFO in the place of a rule file must not hold the walk.
int32_t ReadAt(int dirFd, const std::string& name, std::string& out) {
    return tx::os::ReadSmallFileAt(dirFd, name, kMostRuleBytes, out);
}

std::unique_ptr<RuleFile> ReadOutside(int dirFd, const std::string& name, const std::string& path,
                                      DirFilterState& state) {
    std::string text;
    const int32_t error = ReadAt(dirFd, name, text);
    if (error == ENOENT) return nullptr;
    if (error != 0) {
        state.unreadable.push_back({name, path, error});
        return nullptr;
    }
    return RuleFile::Parse(text, path);
}

bool Listed(const std::vector<tx::os::FindData>& entries, const char* name,
            const tx::os::FindData** found = nullptr) {
    const auto it =
        std::lower_bound(entries.begin(), entries.end(), name,
                         [](const tx::os::FindData& e, const char* n) { return e.cFileName < n; });
    if (it == entries.end() || it->cFileName != name) return false;
    if (found != nullptr) *found = &*it;
    return true;
}

// An ignore file the directory's listing gave, read through the walk's file
// system like any file it reads.
std::unique_ptr<RuleFile> ReadListed(tx::os::FileSystem& fs, const tx::os::DirCursor& dir,
                                     const std::vector<tx::os::FindData>& entries, const char* name,
                                     const std::string& source, DirFilterState& state) {
    const tx::os::FindData* entry = nullptr;
    if (!Listed(entries, name, &entry)) return nullptr;
    if ((entry->dwFileAttributes & tx::os::FILE_ATTRIBUTE_DIRECTORY) != 0) return nullptr;
    int32_t error = 0;
    tx::os::File file = fs.Open(dir, *entry, error);
    std::string text;
    if (file.IsOpen()) {
        char buf[65536];
        while (text.size() < kMostRuleBytes) {
            const uint32_t got = file.Read(buf, sizeof buf);
            if (got == 0) break;
            text.append(buf, got);
        }
        error = file.ReadError();
    } else if (error == 0) {
        error = EIO;
    }
    if (error != 0) {
        // A link to nothing, or a name gone since the listing, is no rule file.
        if (error != ENOENT) state.unreadable.push_back({name, std::string(), error});
        return nullptr;
    }
    return RuleFile::Parse(text, source);
}

// Where a work tree at `dirFd` keeps its git store: ".git", or what a .git
// file ("gitdir: PATH", a submodule's or another work tree's) names.
std::string GitDirOf(int dirFd) {
    const tx::os::NameKind kind = tx::os::KindAt(dirFd, ".git", tx::os::Follow::No);
    if (kind == tx::os::NameKind::None) return std::string();
    if (kind == tx::os::NameKind::Directory) return ".git";
    std::string text;
    if (kind != tx::os::NameKind::Regular || ReadAt(dirFd, ".git", text) != 0) return std::string();
    if (text.rfind("gitdir:", 0) != 0) return std::string();
    std::string dir = text.substr(7);
    while (!dir.empty() && (dir.front() == ' ' || dir.front() == '\t')) dir.erase(0, 1);
    while (!dir.empty() && (dir.back() == '\n' || dir.back() == '\r' || dir.back() == ' ')) {
        dir.pop_back();
    }
    return dir;
}

void ReadRepoTop(int dirFd, const std::string& shownDir, DirRules& node,
                 const std::shared_ptr<const RuleFile>& global, DirFilterState& state) {
    node.repoTop = true;
    node.globalExcludes = global;
    const std::string gitDir = GitDirOf(dirFd);
    if (gitDir.empty()) return;
    const std::string name = gitDir + "/info/exclude";
    const std::string path = name[0] == '/' ? name : shownDir + name;
    node.infoExclude = ReadOutside(dirFd, name, path, state);
}

std::string Shown(const std::string& rulesPath) {
    return "/" + rulesPath;
}

// "/a/b" as the rules' path: "a/b/"; "/" as "".
std::string RulesPath(const std::string& absolute) {
    if (absolute.empty() || absolute == "/") return std::string();
    std::string p = absolute[0] == '/' ? absolute.substr(1) : absolute;
    if (p.back() != '/') p += '/';
    return p;
}

std::string Environment(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr ? v : "";
}

}  // namespace

std::shared_ptr<const RuleFile> ReadGlobalExcludes(
    std::vector<DirFilterState::Unreadable>& unreadable) {
    const std::string home = Environment("HOME");
    std::string config = Environment("XDG_CONFIG_HOME");
    if (config.empty() && !home.empty()) config = home + "/.config";
    std::optional<std::string> setting;
    std::string text;
    // Git reads them in this order; the last one that sets it wins.
    for (const std::string& file : {config.empty() ? std::string() : config + "/git/config",
                                    home.empty() ? std::string() : home + "/.gitconfig"}) {
        if (file.empty() || ReadAt(AT_FDCWD, file, text) != 0) continue;
        if (auto v = tx::ignore::ExcludesFileSetting(text)) setting = std::move(v);
    }
    std::string path;
    if (setting) {
        path = tx::ignore::ExpandHome(*setting, home);
    } else if (!config.empty()) {
        path = config + "/git/ignore";
    }
    if (path.empty()) return nullptr;
    DirFilterState state;
    std::unique_ptr<RuleFile> rules = ReadOutside(AT_FDCWD, path, path, state);
    for (auto& u : state.unreadable) unreadable.push_back(std::move(u));
    return rules;
}

std::shared_ptr<const DirRules> ReadDirRules(tx::os::FileSystem& fs, const tx::os::DirCursor& dir,
                                             const std::vector<tx::os::FindData>& entries,
                                             const std::shared_ptr<const DirRules>& parent,
                                             const std::string& name,
                                             const std::shared_ptr<const RuleFile>& global,
                                             DirFilterState& state) {
    auto node = std::make_shared<DirRules>();
    const bool hasGit = Listed(entries, ".git");
    if (parent != nullptr) {
        node->path = parent->path + name + "/";
        node->up = parent->HasRules() ? parent : parent->up;
        node->inRepo = parent->inRepo || hasGit;
    } else {
        // The searched directory: the rules of the directories above it come
        // first, from '/' down, each as its own level.
        std::string where = dir.Path();
        if (char* real = ::realpath(where.c_str(), nullptr)) {
            where = real;
            std::free(real);
        }
        node->path = RulesPath(where);
        std::vector<std::string> above;  // "/", "/a", "/a/b" for "/a/b/c"
        if (!node->path.empty()) {
            above.emplace_back("/");
            for (size_t slash = node->path.find('/'); slash + 1 < node->path.size();
                 slash = node->path.find('/', slash + 1)) {
                above.push_back("/" + node->path.substr(0, slash));
            }
        }
        // The nearest work tree at or above the searched directory.
        ptrdiff_t top = -1;
        if (!hasGit) {
            for (size_t i = above.size(); i-- > 0;) {
                const std::string git = (above[i] == "/" ? "" : above[i]) + "/.git";
                if (tx::os::KindOfPath(git) != tx::os::NameKind::None) {
                    top = static_cast<ptrdiff_t>(i);
                    break;
                }
            }
        }
        std::shared_ptr<const DirRules> up;
        for (size_t i = 0; i < above.size(); ++i) {
            const int fd = tx::os::OpenDirectoryPath(above[i]);
            if (fd < 0) continue;
            auto level = std::make_shared<DirRules>();
            level->path = RulesPath(above[i]);
            level->up = up;
            level->inRepo = top >= 0 && static_cast<ptrdiff_t>(i) >= top;
            const std::string shown = Shown(level->path);
            level->dotIgnore = ReadOutside(fd, ".ignore", shown + ".ignore", state);
            if (level->inRepo) {
                level->gitIgnore = ReadOutside(fd, ".gitignore", shown + ".gitignore", state);
            }
            if (static_cast<ptrdiff_t>(i) == top) ReadRepoTop(fd, shown, *level, global, state);
            tx::os::CloseDescriptor(fd);
            if (level->HasRules()) up = std::move(level);
        }
        node->up = std::move(up);
        node->inRepo = hasGit || top >= 0;
    }
    const std::string shown = Shown(node->path);
    node->dotIgnore = ReadListed(fs, dir, entries, ".ignore", shown + ".ignore", state);
    if (node->inRepo) {
        node->gitIgnore = ReadListed(fs, dir, entries, ".gitignore", shown + ".gitignore", state);
    }
    if (hasGit && dir.IsValid()) ReadRepoTop(dir.Fd(), shown, *node, global, state);
    return node;
}
