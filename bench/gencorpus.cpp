// Builds the benchmark corpus, the same bytes on every machine:
//   ROOT/tree/  about 30,000 files in nested directories: word text with lines of
//               varied length, some binary files, a few hidden files, and a
//               .gitignore that would hide some of them from tools that honour it
//   ROOT/big/big.txt  about 1 GB of word text with lines of mixed length, some
//               longer than 255 bytes and a few of 100 KB
// The rare string occurs in about one line in 200,000, the frequent one in
// about one line in 20. Every name holds exactly one dot, so the spec "*.*"
// takes every file, and no directory is hidden: all tools read the same bytes.
//
// Usage: gencorpus ROOT
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr const char* kRare = "perturbation";
constexpr const char* kOften = "quota";

struct Rng {
    uint64_t s;
    uint64_t Next() {
        uint64_t z = (s += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    uint32_t Below(uint32_t n) { return static_cast<uint32_t>((Next() >> 32) * n >> 32); }
    double Unit() { return static_cast<double>(Next() >> 11) / 9007199254740992.0; }
};

std::vector<std::string> MakeWords(Rng& rng) {
    std::vector<std::string> words;
    const char* letters = "etaoinshrdlcumwfgypbvkjxqz";
    for (int i = 0; i < 4000; ++i) {
        std::string w;
        const uint32_t len = 1 + rng.Below(9);
        for (uint32_t k = 0; k < len; ++k) {
            // Skewed towards the frequent letters, as in prose.
            const double u = rng.Unit();
            w.push_back(letters[static_cast<int>(u * u * 26)]);
        }
        words.push_back(w);
    }
    return words;
}

class TextMaker {
  public:
    explicit TextMaker(uint64_t seed) : m_rng{seed}, m_words(MakeWords(m_rng)) {}

    // One line of about `target` bytes, with its line feed.
    void Line(std::string& out, size_t target) {
        const size_t start = out.size();
        if (m_rng.Below(200000) == 0) Put(out, kRare);
        if (m_rng.Below(20) == 0) Put(out, kOften);
        while (out.size() - start < target) {
            const double u = m_rng.Unit();
            const auto& w = m_words[static_cast<size_t>(u * u * u * m_words.size())];
            out.append(w);
            out.push_back(m_rng.Below(12) == 0 ? ',' : ' ');
        }
        if (m_rng.Below(50) == 0) out.push_back('\r');
        out.push_back('\n');
    }

    size_t LineLength(bool allowHuge) {
        const uint32_t r = m_rng.Below(1000);
        if (allowHuge && r == 0 && m_rng.Below(100) == 0) return 100 * 1024;
        if (r < 700) return 10 + m_rng.Below(70);
        if (r < 900) return 80 + m_rng.Below(120);
        if (r < 980) return 200 + m_rng.Below(400);
        return 600 + m_rng.Below(2400);
    }

    Rng& Random() { return m_rng; }

  private:
    void Put(std::string& out, const char* s) {
        out.append(s);
        out.push_back(' ');
    }
    Rng m_rng;
    std::vector<std::string> m_words;
};

bool MakeDir(const std::string& path) {
    if (mkdir(path.c_str(), 0755) == 0 || errno == EEXIST) return true;
    std::perror(path.c_str());
    return false;
}

bool WriteFile(const std::string& path, const std::string& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        std::perror(path.c_str());
        return false;
    }
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

bool MakeTree(const std::string& root) {
    TextMaker text(1);
    Rng& rng = text.Random();
    const std::string tree = root + "/tree";
    if (!MakeDir(tree)) return false;
    if (!WriteFile(tree + "/.gitignore", "*.log\n*.bin\ngen/\n")) return false;
    std::string bytes;
    const char* exts[] = {".txt", ".c", ".md", ".log", ".h"};
    for (int d = 0; d < 30; ++d) {
        const std::string top = tree + "/d" + std::to_string(d);
        if (!MakeDir(top)) return false;
        for (int s = 0; s < 10; ++s) {
            // One leaf in ten is a gen/ directory the .gitignore hides.
            const std::string leaf = top + (s == 9 ? "/gen" : "/s" + std::to_string(s));
            if (!MakeDir(leaf)) return false;
            for (int f = 0; f < 100; ++f) {
                bytes.clear();
                std::string name;
                if (f == 0) {
                    name = ".hidden" + std::to_string(s);
                } else if (rng.Below(20) == 0) {
                    name = "blob" + std::to_string(f) + ".bin";
                    const uint32_t size = 1024 + rng.Below(32 * 1024);
                    for (uint32_t k = 0; k < size; ++k) {
                        bytes.push_back(static_cast<char>(rng.Below(256)));
                    }
                } else {
                    name = "file" + std::to_string(f) + exts[rng.Below(5)];
                }
                if (bytes.empty()) {
                    // Mostly small files, some up to 64 KB.
                    const double u = rng.Unit();
                    const size_t size = 64 + static_cast<size_t>(u * u * u * u * u * 64 * 1024);
                    while (bytes.size() < size) text.Line(bytes, text.LineLength(false));
                }
                if (!WriteFile(leaf + "/" + name, bytes)) return false;
            }
        }
    }
    return true;
}

bool MakeBig(const std::string& root) {
    TextMaker text(2);
    const std::string dir = root + "/big";
    if (!MakeDir(dir)) return false;
    FILE* f = std::fopen((dir + "/big.txt").c_str(), "wb");
    if (f == nullptr) return false;
    std::string block;
    size_t written = 0;
    constexpr size_t kTotal = size_t{1} << 30;
    while (written < kTotal) {
        block.clear();
        while (block.size() < (1 << 20)) text.Line(block, text.LineLength(true));
        if (std::fwrite(block.data(), 1, block.size(), f) != block.size()) break;
        written += block.size();
    }
    return std::fclose(f) == 0 && written >= kTotal;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: gencorpus ROOT\n");
        return 2;
    }
    const std::string root = argv[1];
    if (!MakeDir(root) || !MakeTree(root) || !MakeBig(root)) return 1;
    std::printf("rare=%s often=%s\n", kRare, kOften);
    return 0;
}
