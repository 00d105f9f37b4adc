/*
 * Prints each row with its hits replaced, building the changed line in a buffer reused from row to
 * row.
 */
#include "cli/ReplacePrinter.h"

namespace {

struct BufferOut {
    OutputBuffer& out;
    void Append(std::string_view text) { out.Append(text); }
    void Put(char c) { out.Put(c); }
};

}  // namespace

void ReplacePrinter::Row(const FileRef& file, int64_t line, std::string_view text, int64_t count,
                         const LineFacts& /*facts*/) {
    BufferOut out{m_out};
    if (m_layout == Layout::N) {
        PutPathCell(m_out, m_colour, m_paths, file, count < 0);
        PutNumberCell(m_out, m_colour, line, count < 0);
    }
    // A negative count marks a context line, which also has '-' after its cells.
    if (count < 0 || m_invert) {
        out.Append(text);
    } else {
        m_line.clear();
        m_replacer.Apply(text, m_line);
        out.Append(m_line);
    }
    out.Put('\n');
}
