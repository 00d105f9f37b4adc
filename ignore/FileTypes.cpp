/*
 * Holds a fixed table that maps short type names to file name globs, and looks a type up by its
 * name with a linear scan over that same table.
 */
#include "ignore/FileTypes.h"

namespace tx::ignore {

const std::vector<FileType>& FileTypes() {
    // Built once, on the first call, and const from then on, so references and pointers into it
    // stay good until static destruction at exit. A glob may stand under several types, as "*.h"
    // does under both "c" and "cpp".
    static const std::vector<FileType> kTypes = {
        {"c", {"*.c", "*.h"}},
        {"cmake", {"CMakeLists.txt", "*.cmake"}},
        {"cpp",
         {"*.C", "*.cc", "*.cpp", "*.cxx", "*.c++", "*.h", "*.H", "*.hh", "*.hpp", "*.hxx", "*.h++",
          "*.inl"}},
        {"cs", {"*.cs"}},
        {"css", {"*.css", "*.scss", "*.sass", "*.less"}},
        {"go", {"*.go"}},
        {"html", {"*.htm", "*.html", "*.xhtml"}},
        {"java", {"*.java"}},
        {"js", {"*.js", "*.jsx", "*.mjs", "*.cjs", "*.vue"}},
        {"json", {"*.json", "*.jsonl"}},
        {"kotlin", {"*.kt", "*.kts"}},
        {"make", {"Makefile", "makefile", "GNUmakefile", "*.mk", "*.mak", "Kbuild"}},
        {"md", {"*.md", "*.markdown", "*.mdown", "*.mkd"}},
        {"perl", {"*.pl", "*.pm", "*.t"}},
        {"php", {"*.php", "*.phtml"}},
        {"py", {"*.py", "*.pyi", "*.pyw"}},
        {"ruby", {"*.rb", "*.gemspec", "Gemfile", "Rakefile"}},
        {"rust", {"*.rs"}},
        {"sh",
         {"*.sh", "*.bash", "*.zsh", "*.ksh", ".bashrc", ".bash_profile", ".profile", ".zshrc"}},
        {"sql", {"*.sql"}},
        {"swift", {"*.swift"}},
        {"toml", {"*.toml"}},
        {"ts", {"*.ts", "*.tsx", "*.mts", "*.cts"}},
        {"txt", {"*.txt"}},
        {"xml", {"*.xml", "*.xsd", "*.xsl", "*.xslt", "*.svg"}},
        {"yaml", {"*.yaml", "*.yml"}},
    };
    return kTypes;
}

// The result points into the shared table, so the caller must not delete it; an unknown or empty
// name gives nullptr.
const FileType* FindFileType(std::string_view name) {
    for (const FileType& t : FileTypes()) {
        // Whole name, case-sensitive: "cpp" matches, "CPP" and "cp" do not. Were a name listed
        // twice, the earlier entry would win.
        if (t.name == name) return &t;
    }
    return nullptr;
}

}  // namespace tx::ignore
