#pragma once
// The program's own INI store. IniDocument parses and prints text with no file
// I/O; Profile is the thin file shell around it. Sections and keys are found
// without regard to ASCII case, existing order is kept, new keys are appended,
// and every single-line value reads back exactly as written, spaces included.
// A value holding a line break cannot be one line of the file, so it is
// refused (as are keys and sections that would not read back as themselves).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class IniDocument {
  public:
    static IniDocument Parse(std::string_view text);
    std::string Print() const;

    std::optional<std::string> Get(std::string_view section, std::string_view key) const;
    // False, and nothing changed, when the value, key or section cannot be stored.
    bool Set(std::string_view section, std::string_view key, std::string_view value);

  private:
    struct Line;  // defined by the implementation
    // The lines of one section, after its header: [begin, end). The lines
    // before the first header are the section "". Kept so that a lookup reads
    // only its own sections, not the whole file (a profile of 10 MB costs
    // 0.3 s for the window's 19 keys without it).
    struct Section {
        std::string name;
        size_t begin;
        size_t end;
    };
    void IndexSections();

    std::vector<std::string> m_lines;
    std::vector<Section> m_sections;
};

// The profile file, read once when the object is made and written back whole
// by Save. The window makes one to load its settings at start and another to
// save them at exit, so the file is read once at each end and written once, and
// sections written by others in between are kept. UI thread only (any one
// thread; the object is not shared).
class Profile {
  public:
    // $XDG_CONFIG_HOME/trawlex.ini, else ~/.config/trawlex.ini.
    static std::string DefaultPath();

    // Reads the file. A missing file is an empty profile. One that is there but
    // cannot be read (not a plain file, over 16 MiB, an error) reads as empty
    // too, and Error() says why; Save then leaves it alone.
    explicit Profile(std::string path = DefaultPath());

    // GetProfileInt: the stored integer, the default when the file, section or
    // key is missing or the value is not a number.
    int32_t GetProfileInt(std::string_view section, std::string_view key, int32_t def) const;
    std::string GetProfileString(std::string_view section, std::string_view key,
                                 std::string_view def = {}) const;
    // Change the profile in memory; false when the value cannot be stored.
    bool WriteProfileInt(std::string_view section, std::string_view key, int32_t value);
    bool WriteProfileString(std::string_view section, std::string_view key, std::string_view value);

    // Replaces the file by the whole profile as one step (temporary file, fsync,
    // rename), mode 0600, so a crash leaves the old file or the new one and
    // never a mix. A profile that is a symbolic link keeps the link; its target
    // is replaced. Temporaries that a killed save left beside the file, over a
    // minute old, are removed first. False, with Error() set, when the file
    // could not be read when loaded or cannot be written now.
    bool Save();

    const std::string& Path() const { return m_path; }
    // Why the file could not be read or written; empty when it could.
    const std::string& Error() const { return m_error; }

  private:
    std::string m_path;
    IniDocument m_doc;
    std::string m_error;
    bool m_unreadable = false;
};
