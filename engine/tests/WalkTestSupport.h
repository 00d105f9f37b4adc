#pragma once
// Shared by the walk and search-job tests: a temporary tree with its own
// object directory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace walktest {

// A fresh directory, removed at the end. While it lives, XDG_RUNTIME_DIR points
// into it, so the search's named objects are this test's alone (and a child
// process started by the test shares them).
class TempTree {
  public:
    TempTree() {
        std::string templ = (std::filesystem::temp_directory_path() / "tx-walk-XXXXXX").string();
        if (::mkdtemp(templ.data()) == nullptr) {
            ADD_FAILURE() << "mkdtemp failed";
            return;
        }
        m_path = templ;
        m_root = m_path + "/root";
        std::filesystem::create_directory(m_root);
        const std::string run = m_path + "/run";
        ::mkdir(run.c_str(), 0700);
        if (const char* old = std::getenv("XDG_RUNTIME_DIR")) m_oldRuntime = old;
        m_hadRuntime = std::getenv("XDG_RUNTIME_DIR") != nullptr;
        ::setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
    }
    ~TempTree() {
        if (m_hadRuntime) {
            ::setenv("XDG_RUNTIME_DIR", m_oldRuntime.c_str(), 1);
        } else {
            ::unsetenv("XDG_RUNTIME_DIR");
        }
        std::error_code ec;
        if (!m_path.empty()) std::filesystem::remove_all(m_path, ec);
    }
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    // The tree's root, and paths below it.
    const std::string& Root() const { return m_root; }
    std::string At(const std::string& rel) const { return m_root + "/" + rel; }
    // The temporary directory holding the root.
    const std::string& Base() const { return m_path; }

    void Dir(const std::string& rel) const { std::filesystem::create_directories(At(rel)); }
    void Write(const std::string& rel, const std::string& bytes) const {
        std::ofstream out(At(rel), std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        EXPECT_TRUE(out.good()) << rel;
    }

  private:
    std::string m_path;
    std::string m_root;
    std::string m_oldRuntime;
    bool m_hadRuntime = false;
};

}  // namespace walktest
