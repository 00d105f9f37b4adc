#pragma once
// The built-in file types of -t/--type and -T/--type-not: a name and the
// globs (Glob.h) of the files it covers, matched against bare names.
#include <string_view>
#include <vector>

namespace tx::ignore {

struct FileType {
    std::string_view name;
    std::vector<std::string_view> globs;
};

// Every type, in name order.
const std::vector<FileType>& FileTypes();
// The type of that name, or null.
const FileType* FindFileType(std::string_view name);

}  // namespace tx::ignore
