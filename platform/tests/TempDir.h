#pragma once
// A fresh directory under the system's temporary directory, removed with
// everything in it when the test ends, plus small helpers to fill it.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace tx::test {

class TempDir {
  public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "tx-test-XXXXXX").string();
        if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
        m_path = tmpl;
    }
    ~TempDir() {
        // A forked child that exits must not take its parent's directory along.
        if (::getpid() != m_owner) return;
        // By handle, level by level: trees deeper than PATH_MAX are removed too.
        RemoveTree(AT_FDCWD, m_path.c_str());
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return m_path; }
    std::string operator/(const std::string& rel) const { return m_path + "/" + rel; }

    void Write(const std::string& rel, const std::string& content) const {
        int fd = ::open((*this / rel).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) std::abort();
        if (::write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size()))
            std::abort();
        ::close(fd);
    }
    void Mkdir(const std::string& rel) const {
        if (::mkdir((*this / rel).c_str(), 0755) != 0) std::abort();
    }
    void Symlink(const std::string& target, const std::string& rel) const {
        if (::symlink(target.c_str(), (*this / rel).c_str()) != 0) std::abort();
    }

  private:
    static void RemoveTree(int parent, const char* name) {
        if (::unlinkat(parent, name, 0) == 0) return;
        ::fchmodat(parent, name, 0700, 0);
        int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return;
        if (DIR* d = ::fdopendir(fd)) {
            std::vector<std::string> names;
            while (const dirent* e = ::readdir(d)) {
                std::string n = e->d_name;
                if (n != "." && n != "..") names.push_back(std::move(n));
            }
            for (const std::string& n : names) RemoveTree(fd, n.c_str());
            ::closedir(d);
        } else {
            ::close(fd);
        }
        ::unlinkat(parent, name, AT_REMOVEDIR);
    }
    std::string m_path;
    pid_t m_owner = ::getpid();
};

}  // namespace tx::test
