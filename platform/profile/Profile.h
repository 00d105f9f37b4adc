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
    std::vector<std::string> m_lines;
};

class Profile {
  public:
    // $XDG_CONFIG_HOME/trawlex.ini, else ~/.config/trawlex.ini.
    static std::string DefaultPath();

    explicit Profile(std::string path = DefaultPath());

    // GetProfileInt: the stored integer, the default when the file, section or
    // key is missing or the value is not a number.
    int32_t GetProfileInt(std::string_view section, std::string_view key, int32_t def) const;
    std::string GetProfileString(std::string_view section, std::string_view key,
                                 std::string_view def = {}) const;
    // Each write reaches the file at once, replacing it atomically (temporary
    // file and rename), mode 0600. False when the file could not be written.
    bool WriteProfileInt(std::string_view section, std::string_view key, int32_t value);
    bool WriteProfileString(std::string_view section, std::string_view key, std::string_view value);

    const std::string& Path() const { return m_path; }

  private:
    std::string m_path;
};
