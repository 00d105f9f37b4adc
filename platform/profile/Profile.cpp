#include "platform/profile/Profile.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

namespace {

constexpr size_t kMaxProfileSize = 16 << 20;  // anything larger is not ours
constexpr const char* kTooLarge = "larger than 16 MiB";
constexpr int kTempChars = 6;         // the XXXXXX of mkostemp
constexpr time_t kStaleSeconds = 60;  // a save takes far less than this

std::string Reason(int err) {
    return std::strerror(err);
}

// The whole file into `text`; "" when it does not exist. False, with the
// reason, when it exists but cannot be read or is not a plain file.
bool ReadWhole(const std::string& path, std::string& text, std::string& why) {
    text.clear();
    // O_NONBLOCK: a FIFO in the profile's place must not hang the start.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT) return true;
        why = Reason(errno);
        return false;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        why = Reason(errno);
    } else if (S_ISDIR(st.st_mode)) {
        why = "a directory, not a file";
    } else if (!S_ISREG(st.st_mode)) {
        why = "not a regular file";
    } else if (static_cast<uint64_t>(st.st_size) > kMaxProfileSize) {
        why = kTooLarge;
    } else {
        text.reserve(static_cast<size_t>(st.st_size));
        char buf[65536];
        for (;;) {
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                why = Reason(errno);
                break;
            }
            if (n == 0) {
                ::close(fd);
                return true;
            }
            text.append(buf, static_cast<size_t>(n));
            if (text.size() > kMaxProfileSize) {
                why = kTooLarge;
                break;
            }
        }
    }
    ::close(fd);
    text.clear();
    return false;
}

bool WriteAll(int fd, const std::string& text) {
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) {
            errno = EIO;
            return false;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

std::string DirName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return path.substr(0, slash == 0 ? 1 : slash);
}

std::string BaseName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Makes every missing directory of `dir`, mode 0700 as a configuration
// directory should be.
bool MakeDirectories(const std::string& dir) {
    if (dir.empty()) return true;
    struct stat st;
    if (::stat(dir.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return true;
        errno = ENOTDIR;
        return false;
    }
    const size_t slash = dir.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && !MakeDirectories(dir.substr(0, slash)))
        return false;
    return ::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST;
}

// The file a save replaces: the end of the chain of symbolic links `path`
// starts (which need not exist yet), so that the links stay links.
bool ResolveLinks(std::string path, std::string& target) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            target = path;
            return true;
        }
        // Some file systems report no size for a link; none holds one longer
        // than PATH_MAX.
        std::vector<char> buf(static_cast<size_t>(st.st_size > 4096 ? st.st_size : 4096) + 1);
        const ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
        if (n < 0) return false;
        if (static_cast<size_t>(n) == buf.size()) {
            errno = ENAMETOOLONG;
            return false;
        }
        const std::string link(buf.data(), static_cast<size_t>(n));
        path = (link.empty() || link[0] == '/') ? link : DirName(path) + "/" + link;
    }
    errno = ELOOP;
    return false;
}

// A temporary of ours: "<base>." and six characters of mkostemp's alphabet,
// a plain file of this user with the mode it is made with.
bool IsOurTemporary(std::string_view name, std::string_view base) {
    if (name.size() != base.size() + 1 + kTempChars || name.substr(0, base.size()) != base ||
        name[base.size()] != '.')
        return false;
    for (char c : name.substr(base.size() + 1)) {
        const bool alnum =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum) return false;
    }
    return true;
}

// Removes what saves killed half-way left beside `file`. Only old ones: a
// younger one may belong to another copy saving right now.
void RemoveStaleTemporaries(const std::string& file) {
    const std::string base = BaseName(file);
    DIR* d = ::opendir(DirName(file).c_str());
    if (d == nullptr) return;
    const time_t now = ::time(nullptr);
    std::vector<std::string> stale;
    while (const dirent* e = ::readdir(d)) {
        if (!IsOurTemporary(e->d_name, base)) continue;
        struct stat st;
        if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 07777) == 0600 &&
            now - st.st_mtime > kStaleSeconds)
            stale.emplace_back(e->d_name);
    }
    for (const std::string& n : stale) ::unlinkat(::dirfd(d), n.c_str(), 0);
    ::closedir(d);
}

// Replaces the file at `path` by `text` as one step: a crash leaves the old
// file or the new one, never a torn one. On failure, the reason in `why`.
bool ReplaceFile(const std::string& path, const std::string& text, std::string& why) {
    const std::string dir = DirName(path);
    auto fail = [&](const std::string& what) {
        why = what + Reason(errno);
        return false;
    };
    if (!MakeDirectories(dir)) return fail("cannot make " + dir + ": ");
    RemoveStaleTemporaries(path);
    std::string tmp = path + ".XXXXXX";
    // mkostemp makes the file 0600.
    int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) return fail("");
    bool ok = ::fchmod(fd, 0600) == 0 && WriteAll(fd, text) && ::fsync(fd) == 0;
    int err = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok && ::rename(tmp.c_str(), path.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        ::unlink(tmp.c_str());
        errno = err;
        return fail("");
    }
    // Make the rename itself durable.
    if (int d = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); d >= 0) {
        ::fsync(d);
        ::close(d);
    }
    return true;
}

}  // namespace

std::string Profile::DefaultPath() {
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && config[0] == '/')
        return std::string(config) + "/trawlex.ini";
    std::string home;
    if (const char* h = std::getenv("HOME"); h != nullptr && h[0] != '\0') {
        home = h;
    } else if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) {
        home = pw->pw_dir;
    }
    return home + "/.config/trawlex.ini";
}

Profile::Profile(std::string path) : m_path(std::move(path)) {
    std::string text;
    if (ReadWhole(m_path, text, m_error)) {
        m_doc = IniDocument::Parse(text);
    } else {
        m_unreadable = true;
    }
}

int32_t Profile::GetProfileInt(std::string_view section, std::string_view key, int32_t def) const {
    const std::string text = GetProfileString(section, key);
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    if (i >= text.size() || text[i] < '0' || text[i] > '9') return def;
    // Wraps like the 32-bit arithmetic it stands for, without overflowing.
    uint32_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        value = value * 10u + static_cast<uint32_t>(text[i] - '0');
    if (negative) value = 0u - value;
    return static_cast<int32_t>(value);
}

std::string Profile::GetProfileString(std::string_view section, std::string_view key,
                                      std::string_view def) const {
    std::optional<std::string> value = m_doc.Get(section, key);
    return value ? std::move(*value) : std::string(def);
}

bool Profile::WriteProfileInt(std::string_view section, std::string_view key, int32_t value) {
    return WriteProfileString(section, key, std::to_string(value));
}

bool Profile::WriteProfileString(std::string_view section, std::string_view key,
                                 std::string_view value) {
    return m_doc.Set(section, key, value);
}

bool Profile::Save() {
    // A file that is there but could not be read is left alone rather than
    // replaced by one that holds only what this run wrote.
    if (m_unreadable) return false;
    std::string target;
    if (!ResolveLinks(m_path, target)) {
        m_error = Reason(errno);
        return false;
    }
    if (!ReplaceFile(target, m_doc.Print(), m_error)) return false;
    m_error.clear();
    return true;
}
