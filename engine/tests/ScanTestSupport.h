#pragma once
// Shared by the line-reader and file-scanner tests: a temporary directory with a
// cursor on it, and the plain byte-by-byte window rule that the reader's fast
// paths must agree with.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <atomic>
#include <cctype>

#include "engine/SearchSink.h"
#include "platform/DirCursor.h"

// A fresh directory under the system's temporary directory, removed at the end.
class TempDir {
  public:
    TempDir() {
        std::string templ = (std::filesystem::temp_directory_path() / "tx-scan-XXXXXX").string();
        if (mkdtemp(templ.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
        m_path = templ;
        if (!tx::os::DirCursor::ProcessCurrent().Enter(m_path, tx::os::FollowLinks::Yes,
                                                       m_cursor)) {
            ADD_FAILURE() << "cannot enter " << m_path;
        }
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return m_path; }
    const tx::os::DirCursor& Cursor() const { return m_cursor; }

    void Write(const std::string& name, const std::string& bytes) const {
        std::ofstream out(m_path + "/" + name, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }

  private:
    std::string m_path;
    tx::os::DirCursor m_cursor;
};

// Options a test sets, read live like the form's flags.
class TestOptions : public LiveOptions {
  public:
    bool Option(SearchOption option) const override {
        return m_flags[static_cast<int>(option)].load(std::memory_order_relaxed);
    }
    void Set(SearchOption option, bool on) {
        m_flags[static_cast<int>(option)].store(on, std::memory_order_relaxed);
    }

  private:
    std::atomic<bool> m_flags[5] = {};
};

// What one file gives the scanner: rows as "line:text:count", the lines after
// which the cancel event was polled, the progress positions, the lines read.
struct Transcript {
    std::vector<std::string> rows;
    std::vector<int64_t> polls;
    std::vector<int32_t> progress;
    int64_t lines = 0;

    bool operator==(const Transcript&) const = default;
};

inline void PrintTo(const Transcript& t, std::ostream* os) {
    *os << t.lines << " lines, rows {";
    for (const auto& r : t.rows) *os << ::testing::PrintToString(r) << " ";
    *os << "}, polls {";
    for (int64_t p : t.polls) *os << p << " ";
    *os << "}, progress {";
    for (int32_t p : t.progress) *os << p << " ";
    *os << "}";
}

inline std::string RowText(int64_t line, const std::string& text, int64_t count) {
    return std::to_string(line) + ":" + text + ":" + std::to_string(count);
}

struct RefOptions {
    bool ignoreCase = false;
    bool invert = false;
    // The poll after this line reports a cancel.
    std::optional<int32_t> cancelAt;
    bool word = false;
};

// The whole-word rule, literally: some window equal to the search string with
// neither neighbour in the line an ASCII letter, digit or '_'.
inline bool HasWholeWord(const std::string& line, const std::string& search, bool ignoreCase) {
    auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
    auto wordByte = [](unsigned char c) { return std::isalnum(c) != 0 || c == '_'; };
    const size_t n = search.size();
    if (n == 0 || line.size() < n) return false;
    for (size_t s = 0; s + n <= line.size(); ++s) {
        bool equal = true;
        for (size_t k = 0; k < n && equal; ++k) {
            const auto a = static_cast<unsigned char>(line[s + k]);
            const auto b = static_cast<unsigned char>(search[k]);
            equal = ignoreCase ? lower(a) == lower(b) : a == b;
        }
        const bool left = s == 0 || !wordByte(static_cast<unsigned char>(line[s - 1]));
        const bool right =
            s + n == line.size() || !wordByte(static_cast<unsigned char>(line[s + n]));
        if (equal && left && right) return true;
    }
    return false;
}

// A binary line's text: up to its NUL, then where the first hit in its first
// 255 bytes lies, all in 255 bytes.
inline std::string ShownLine(const std::string& line, const std::string& search,
                             const RefOptions& opt) {
    const std::string text = line.substr(0, 255);
    const size_t nul = text.find('\0');
    if (nul == std::string::npos) return text;
    auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
    auto wordByte = [](unsigned char c) { return std::isalnum(c) != 0 || c == '_'; };
    const size_t n = search.size();
    std::string mark = " [binary line]";
    const bool searchable = !opt.invert && n > 0 && search.find('\n') == std::string::npos;
    for (size_t s = 0; searchable && s + n <= text.size(); ++s) {
        bool hit = true;
        for (size_t k = 0; k < n && hit; ++k) {
            const auto a = static_cast<unsigned char>(text[s + k]);
            const auto b = static_cast<unsigned char>(search[k]);
            hit = opt.ignoreCase ? lower(a) == lower(b) : a == b;
        }
        if (hit && opt.word) {
            // The end of 255 stored bytes is the line's end only when it is shorter.
            const bool right = s + n == text.size()
                                   ? text.size() < 255
                                   : !wordByte(static_cast<unsigned char>(text[s + n]));
            hit = right && (s == 0 || !wordByte(static_cast<unsigned char>(text[s - 1])));
        }
        if (hit) {
            mark = " [binary line: the string at byte " + std::to_string(s + 1) + "]";
            break;
        }
    }
    return text.substr(0, std::min(nul, 255 - mark.size())) + mark;
}

// The window rule, literally: the file is read in chunks of `readSize`, each
// line is built byte by byte, and after every stored byte the window of the last
// n bytes is compared with the search string. A line is matched whole; its text
// is its first 255 bytes up to a NUL. V reports exactly the lines not marked.
inline Transcript ReferenceScan(const std::string& data, uint32_t recordedSize,
                                const std::string& search, size_t readSize, const RefOptions& opt) {
    Transcript out;
    size_t fileOffset = 0;
    std::string chunk;
    size_t pos = 0;
    auto refill = [&] {
        chunk = data.substr(std::min(fileOffset, data.size()), readSize);
        fileOffset += chunk.size();
        pos = 0;
    };
    auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
    auto windowEquals = [&](const std::string& line) {
        const size_t n = search.size();
        for (size_t k = 0; k < n; ++k) {
            unsigned char a = static_cast<unsigned char>(line[line.size() - n + k]);
            unsigned char b = static_cast<unsigned char>(search[k]);
            if (opt.ignoreCase ? lower(a) != lower(b) : a != b) return false;
        }
        return true;
    };

    refill();
    uint32_t consumed = 0;
    int32_t count = 0;
    while (!chunk.empty()) {
        std::string line;
        bool marked = false;
        bool ended = false;
        for (;;) {
            if (pos >= chunk.size()) {
                refill();
                if (chunk.empty()) {
                    ended = true;
                    break;
                }
            }
            if (chunk[pos] == '\n') break;
            line.push_back(chunk[pos]);
            ++consumed;
            ++pos;
            if (line.size() >= search.size() && windowEquals(line)) marked = true;
        }
        if (ended && line.empty()) break;
        if (opt.word && !search.empty() && search.find('\n') == std::string::npos) {
            marked = HasWholeWord(line, search, opt.ignoreCase);
        }
        if (pos % 80 == 0) {
            double pct = recordedSize == 0 ? 100.0 : consumed / double(recordedSize) * 100.0;
            out.progress.push_back(static_cast<int32_t>(std::min(pct, 100.0)));
        }
        if (!ended) ++pos;
        ++out.lines;
        if (marked != opt.invert) {
            ++count;
            out.rows.push_back(RowText(out.lines, ShownLine(line, search, opt), count));
        }
        if (out.lines % 5000 == 0) {
            out.polls.push_back(out.lines);
            if (opt.cancelAt == out.lines) break;
        }
    }
    return out;
}
