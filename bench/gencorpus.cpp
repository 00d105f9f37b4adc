// Builds the benchmark corpus, the same bytes on every machine:
//   ROOT/tree/  about 1 GB in 70,000 files in nested directories: word text with
//               lines of varied length, some binary files, a few files of some
//               MB, a few hidden files, and a .gitignore that would hide some of
//               them from tools that honour it
//   ROOT/tiny/  300,000 files of a few short lines each, 1,000 to a directory
//   ROOT/big/big.txt  512 MiB of word text with lines of mixed length, some
//               longer than 255 bytes and a few of 100 KB
// The rare string occurs in about one line in 200,000, the frequent one in
// about one line in 20. Every name holds exactly one dot, so the spec "*.*"
// takes every file, and no directory is hidden: all tools read the same bytes.
// With --quick every part is about a hundredth of that (the big file 24 MiB, so
// it still spans more than one piece of a parallel search) and the rare string
// a hundred times as frequent, so every part still holds some.
//
// Usage: gencorpus [--quick] ROOT
#include <sys/stat.h>

#include <algorithm>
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
    TextMaker(uint64_t seed, uint32_t rareEvery)
        : m_rng{seed}, m_words(MakeWords(m_rng)), m_rareEvery(rareEvery) {}

    // One line of about `target` bytes, with its line feed.
    void Line(std::string& out, size_t target) {
        const size_t start = out.size();
        if (m_rng.Below(m_rareEvery) == 0) Put(out, kRare);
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
    uint32_t m_rareEvery;
};

struct Sizes {
    int treeTops;   // top directories of tree/, 10 leaves each
    int treeFiles;  // files per leaf
    int tinyTops;   // top directories of tiny/, 10 leaves each
    int tinyFiles;  // files per leaf
    size_t bigBytes;
    uint32_t rareEvery;  // one line in so many holds the rare string
};

constexpr Sizes kFull{35, 200, 30, 1000, size_t{512} << 20, 200000};
constexpr Sizes kQuick{2, 40, 3, 100, size_t{24} << 20, 2000};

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

bool MakeTree(const std::string& root, const Sizes& sz) {
    TextMaker text(1, sz.rareEvery);
    Rng& rng = text.Random();
    const std::string tree = root + "/tree";
    if (!MakeDir(tree)) return false;
    if (!WriteFile(tree + "/.gitignore", "*.log\n*.bin\ngen/\n")) return false;
    std::string bytes;
    const char* exts[] = {".txt", ".c", ".md", ".log", ".h"};
    for (int d = 0; d < sz.treeTops; ++d) {
        const std::string top = tree + "/d" + std::to_string(d);
        if (!MakeDir(top)) return false;
        for (int s = 0; s < 10; ++s) {
            // One leaf in ten is a gen/ directory the .gitignore hides.
            const std::string leaf = top + (s == 9 ? "/gen" : "/s" + std::to_string(s));
            if (!MakeDir(leaf)) return false;
            for (int f = 0; f < sz.treeFiles; ++f) {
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
                    // Mostly small files, some up to 80 KB, one in 2,000 of 1 to 4 MB.
                    const double u = rng.Unit();
                    size_t size = 64 + static_cast<size_t>(u * u * u * u * u * 80 * 1024);
                    if (rng.Below(2000) == 0) size = (size_t{1} << 20) + rng.Below(3u << 20);
                    while (bytes.size() < size) text.Line(bytes, text.LineLength(false));
                }
                if (!WriteFile(leaf + "/" + name, bytes)) return false;
            }
        }
    }
    return true;
}

// Many files of one to six short lines: the cost here is opening and listing,
// not reading.
bool MakeTiny(const std::string& root, const Sizes& sz) {
    TextMaker text(3, sz.rareEvery);
    Rng& rng = text.Random();
    const std::string tiny = root + "/tiny";
    if (!MakeDir(tiny)) return false;
    std::string bytes;
    for (int d = 0; d < sz.tinyTops; ++d) {
        const std::string top = tiny + "/t" + std::to_string(d);
        if (!MakeDir(top)) return false;
        for (int s = 0; s < 10; ++s) {
            const std::string leaf = top + "/s" + std::to_string(s);
            if (!MakeDir(leaf)) return false;
            for (int f = 0; f < sz.tinyFiles; ++f) {
                bytes.clear();
                const uint32_t lines = 1 + rng.Below(6);
                for (uint32_t k = 0; k < lines; ++k) text.Line(bytes, 10 + rng.Below(70));
                if (!WriteFile(leaf + "/f" + std::to_string(f) + ".txt", bytes)) return false;
            }
        }
    }
    return true;
}

bool MakeBig(const std::string& root, const Sizes& sz) {
    TextMaker text(2, sz.rareEvery);
    const std::string dir = root + "/big";
    if (!MakeDir(dir)) return false;
    FILE* f = std::fopen((dir + "/big.txt").c_str(), "wb");
    if (f == nullptr) return false;
    std::string block;
    size_t written = 0;
    while (written < sz.bigBytes) {
        block.clear();
        while (block.size() < (1 << 20)) text.Line(block, text.LineLength(true));
        // Cut at the exact size, so the file ends inside a line, without a line feed.
        const size_t n = std::min(block.size(), sz.bigBytes - written);
        if (std::fwrite(block.data(), 1, n, f) != n) break;
        written += n;
    }
    return std::fclose(f) == 0 && written == sz.bigBytes;
}

}  // namespace

int main(int argc, char** argv) {
    const bool quick = argc == 3 && std::strcmp(argv[1], "--quick") == 0;
    if (argc != 2 && !quick) {
        std::fprintf(stderr, "usage: gencorpus [--quick] ROOT\n");
        return 2;
    }
    const std::string root = argv[argc - 1];
    const Sizes& sz = quick ? kQuick : kFull;
    if (!MakeDir(root) || !MakeTree(root, sz) || !MakeTiny(root, sz) || !MakeBig(root, sz)) {
        return 1;
    }
    std::printf("rare=%s often=%s\n", kRare, kOften);
    return 0;
}
