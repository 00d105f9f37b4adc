#pragma once
// What the ignore rules need of git's configuration files: where the user's
// global excludes file lies (core.excludesFile). The caller reads the files
// ($XDG_CONFIG_HOME/git/config, then ~/.gitconfig, then a work tree's own
// .git/config: the last one that sets it wins) and hands over their text.
#include <optional>
#include <string>
#include <string_view>

namespace tx::ignore {

// The value core.excludesFile is given last in `config`, quotes and escapes
// read; nullopt when it is not set there. Sections and keys are found without
// regard to case; [include] is not followed.
std::optional<std::string> ExcludesFileSetting(std::string_view config);

// A path as git reads a path setting: "~/" at its start is `home`.
std::string ExpandHome(const std::string& path, const std::string& home);

}  // namespace tx::ignore
