#include "cli/ReplacePrinter.h"

#include <charconv>

#include "cli/NameEscape.h"

namespace {

struct BufferOut {
    OutputBuffer& out;
    void Append(std::string_view text) { out.Append(text); }
    void Put(char c) { out.Put(c); }
};

}  // namespace

void ReplacePrinter::Row(const FileRef& file, int64_t line, std::string_view text, int64_t count) {
    BufferOut out{m_out};
    if (m_layout == Layout::N) {
        const std::string_view path = m_paths.cell == FileCell::WalkedPath ? file.path : file.name;
        if (m_paths.escape && NeedsEscape(path)) {
            m_colour.Path(out, EscapeName(path));
        } else {
            m_colour.Path(out, path);
        }
        if (m_paths.nullAfter) {
            out.Put('\0');
        } else if (count < 0) {
            out.Put('-');
        } else {
            m_colour.Separator(out);
        }
        char buf[24];
        const auto n = static_cast<size_t>(std::to_chars(buf, buf + sizeof buf, line).ptr - buf);
        m_colour.Number(out, {buf, n});
        if (count < 0) {
            out.Put('-');
        } else {
            m_colour.Separator(out);
        }
    }
    if (count < 0 || m_invert) {
        out.Append(text);
    } else {
        m_line.clear();
        m_replacer.Apply(text, m_line);
        out.Append(m_line);
    }
    out.Put('\n');
}
