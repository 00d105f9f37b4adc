// The order's part of the pipeline (see Order.h).
#include "engine/Order.h"

#include <algorithm>
#include <cerrno>
#include <string>

#include "engine/SearchSink.h"
#include "platform/MessageBox.h"

namespace tx::pipeline {

namespace {

std::string ErrorText(int32_t code) {
    return "Error #" + std::to_string(code);
}

}  // namespace

Order::Order(SearchSink& sink, Scheduler& scheduler, const Node& top)
    : m_sink(sink), m_scheduler(scheduler), m_top(top) {}

void Order::Start(const std::string& rootPath, const std::string& pattern) {
    tx::os::MutexLock lock(m_deliver);
    m_pattern = pattern;
    m_stack.push_back(Frame{&m_top.kids->nodes[0], 0, rootPath.size()});
    m_path = rootPath;
}

void Order::Finish() {
    tx::os::MutexLock lock(m_deliver);
    DeliverLocked();
    FreeStack();
}

void Order::HeadProgress(Node& file, int32_t pos) {
    // Progress is the latest value only: when another worker is handing rows
    // over just now, this one is dropped.
    if (!m_deliver.try_lock()) return;
    if (file.head.load(std::memory_order_relaxed) && !m_finished) m_sink.Progress(pos);
    m_deliver.unlock();
}

void Order::Deliver() {
    m_deliverAsked.fetch_add(1, std::memory_order_acq_rel);
    // A worker that finds the order taken leaves its part to the holder, which
    // looks again before it lets go.
    while (m_deliver.try_lock()) {
        uint64_t seen = 0;
        do {
            seen = m_deliverAsked.load(std::memory_order_acquire);
            DeliverLocked();
        } while (m_deliverAsked.load(std::memory_order_acquire) != seen);
        m_deliver.unlock();
        if (m_deliverAsked.load(std::memory_order_acquire) == seen) return;
    }
}

State Order::WaitAt(Node& node) {
    // Published before the slot is looked at again: its worker, publishing
    // after this, finds the order waiting here and asks it to go on.
    m_headNode.store(&node);
    if (m_scheduler.ClaimForHead(node)) return State::Taken;
    return node.state.load();
}

void Order::DeliverLocked() {
    while (!m_finished) {
        if (m_scheduler.IsCancelled()) {
            EndCancelled();
            return;
        }
        if (m_stack.empty()) {
            m_finished = true;
            m_headNode.store(nullptr);
            return;
        }
        Frame& top = m_stack.back();
        Node& dir = *top.dir;
        if (!top.entered) {
            if (!EnterDir(dir)) return;
            continue;
        }
        DirSlots& kids = dir.Entries();
        if (top.next < kids.size) {
            Node& child = kids.nodes[top.next];
            if (child.type == NodeType::Dir) {
                const size_t at = m_path.size();
                const size_t statusAt = m_status.size();
                m_path.append(child.entry.cFileName).push_back('/');
                // The path its cursor has: its parent's and its name, joined.
                if (m_status != "/") m_status.push_back('/');
                m_status.append(child.entry.cFileName);
                m_stack.push_back(Frame{&child, 0, at, statusAt});
                // As the walk of one thread polls after the first entry it
                // lists in a subdirectory: a tree 10,000 levels deep is
                // listing after listing, with no file between to poll after.
                Cancelled();
                continue;
            }
            if (!DeliverFile(child)) return;
            ++top.next;
            // As the walk of one thread polls after every entry: a cancel asked
            // for while the workers are ahead stops the order here.
            Cancelled();
            continue;
        }
        if (kids.nextError != 0) {
            m_sink.Box(ErrorText(kids.nextError), "FindNextFile", tx::os::MB_ICONSTOP,
                       tx::os::BoxPurpose::ListingBrokeOff);
            m_sink.RefusedDirectory({DirSpecName(dir), m_path}, kids.nextError);
            Cancelled(Poll::Now);
        }
        m_sink.Status("");
        PopDir();
    }
}

std::string Order::DirSpecName(const Node& dir) const {
    if (dir.in == m_top.kids) return dir.entry.cFileName;
    return dir.entry.cFileName + "/" + m_pattern;
}

void Order::PopDir() {
    Frame& frame = m_stack.back();
    Node& dir = *frame.dir;
    m_path.resize(frame.pathLen);
    m_status.resize(frame.statusLen);
    m_stack.pop_back();
    // Its slots go once no queue holds them either.
    Slots* kids = dir.kids;
    dir.kids = nullptr;
    if (kids != nullptr) Slots::Unref(kids);
    if (m_stack.empty()) return;
    Frame& parent = m_stack.back();
    ++parent.next;
}

void Order::CannotList(Node& dir, int32_t code) {
    m_sink.Status("");
    // A subdirectory the user may not read, or one that went away during
    // the walk, is only named to the sink: a tree with many of them would
    // otherwise stop the search at a box for each. The spec's own
    // directory, and any other failure, still gets its box.
    const bool quiet = m_stack.size() > 1 && (code == EACCES || code == EPERM || code == ENOENT);
    if (!quiet) {
        m_sink.Box(ErrorText(code) + " " + DirSpecName(dir), "FindFirstFile", tx::os::MB_ICONSTOP,
                   tx::os::BoxPurpose::DirectoryNotListed);
    }
    m_sink.RefusedDirectory({DirSpecName(dir), m_path}, code);
    PopDir();
    // A box can stand for long; a cancel asked for meanwhile ends the
    // search, whoever polled last.
    Cancelled(Poll::Now);
}

bool Order::EnterDir(Node& dir) {
    State state = dir.state.load();
    if (state != State::Done) state = WaitAt(dir);
    if (state != State::Done) return false;
    DirSlots& kids = dir.Entries();
    // A directory part that cannot be entered is reported like a listing that
    // cannot start, and nothing else is listed in its place.
    if (kids.enterError != 0) {
        CannotList(dir, kids.enterError);
        return true;
    }
    // The root's path comes from its cursor; each level below adds its name.
    if (m_stack.size() == 1) m_status = std::move(kids.status);
    m_sink.Status(m_status);
    if (kids.startError != 0) {
        CannotList(dir, kids.startError);
        return true;
    }
    m_stack.back().entered = true;
    if (kids.filter) ReportLeftOut(*kids.filter);
    return true;
}

void Order::ReportLeftOut(const DirFilterState& state) {
    for (const DirFilterState::Unreadable& u : state.unreadable) {
        if (u.path.empty()) {
            const std::string path = m_path + u.name;
            m_sink.RefusedFile({u.name, path}, u.error);
        } else {
            const size_t slash = u.path.rfind('/');
            m_sink.RefusedFile({std::string_view(u.path).substr(slash + 1), u.path}, u.error);
        }
    }
    if (state.ignored > 0) m_sink.Ignored(m_path, state.ignored, state.why);
}

bool Order::DeliverFile(Node& file) {
    m_filePath.assign(m_path).append(file.entry.cFileName);
    const FileRef ref{file.entry.cFileName, m_filePath};
    std::vector<RowChunk> chunks;
    bool done = false;
    if (!m_fileBegun) {
        State state = file.state.load();
        if (state != State::Live && state != State::Done) state = WaitAt(file);
        if (state != State::Live && state != State::Done) return false;
        const FileKind kind = file.kind;
        // A file already read to its end is handed over in one go.
        if (state == State::Done) TakeChunks(file, chunks, done);
        if (kind == FileKind::TooBig) {
            // Neither the status line nor the bar move for a file not read.
            if (file.tooBigRow) {
                TooBigRow(ref);
            } else {
                m_sink.PassedOver(ref);
            }
            return true;
        }
        m_sink.Status(std::string(file.entry.cFileName));
        m_sink.ProgressRange(0, 100);
        m_sink.Progress(0);
        if (kind == FileKind::Refused || kind == FileKind::NotAFile) {
            if (kind == FileKind::Refused) {
                m_sink.RefusedFile(ref, file.error);
            } else {
                m_sink.PassedOver(ref);
            }
            m_sink.Progress(0);
            m_sink.Status("");
            return true;
        }
        m_sink.BeginFile(ref);
        m_inPieces = kind == FileKind::Pieces;
        if (m_inPieces) {
            m_fileBegun = true;
            m_piece = 0;
            m_linesBefore = 0;
            m_countBefore = 0;
            m_lineShown = 0;
        } else if (!done) {
            m_fileBegun = true;
            BeginHead(file);
        }
    }
    if (m_inPieces) {
        if (!DeliverPieces(file, ref)) return false;
        file.count = m_countBefore;
        Slots* pieces = file.kids;
        file.kids = nullptr;
        Slots::Unref(pieces);
    } else {
        if (m_fileBegun) TakeChunks(file, chunks, done);
        DeliverRows(ref, false, chunks);
        if (!done) return false;
    }
    // A read that failed: the rows before it stand, and the file is named.
    if (file.error != 0) m_sink.RefusedFile(ref, file.error);
    m_sink.EndFile(ref, file.count);
    m_sink.Progress(0);
    m_sink.Status("");
    m_fileBegun = false;
    file.head.store(false);
    return true;
}

void Order::BeginHead(Node& node) {
    // The slot's worker may wait inside it for room: at the head it need not.
    node.head.store(true);
    m_headNode.store(&node);
    const int waiter = node.waiter.load();
    if (waiter >= 0) m_scheduler.Wake(waiter);
}

bool Order::DeliverPieces(Node& file, const FileRef& ref) {
    PieceSlots& pieces = file.PiecesOfFile();
    while (m_piece < pieces.size) {
        // A piece cut short by a cancel counted only the lines it read, and the
        // pieces after it would be numbered from there: the order ends at it.
        // The cancel was raised before that piece was published as done.
        if (m_piece > 0 && m_scheduler.IsCancelled()) return false;
        Node& piece = pieces.nodes[m_piece];
        State state = piece.state.load();
        if (state != State::Live && state != State::Done) state = WaitAt(piece);
        if (state != State::Live && state != State::Done) return false;
        if (!piece.head.load(std::memory_order_relaxed)) BeginHead(piece);
        std::vector<RowChunk> chunks;
        bool done = false;
        TakeChunks(piece, chunks, done);
        // The file ends at a piece that could not be read, as a read that
        // fails part way does: the pieces after it are taken, not shown.
        if (file.error == 0) {
            DeliverRows(ref, true, chunks);
        } else {
            chunks.clear();
        }
        if (!done) return false;
        if (file.error == 0) {
            m_linesBefore += pieces.lines[m_piece];
            m_countBefore += piece.count;
            file.error = piece.error;
        }
        piece.head.store(false);
        ++m_piece;
    }
    return true;
}

void Order::TakeChunks(Node& file, std::vector<RowChunk>& chunks, bool& done) {
    // Done is read first: every chunk was pushed before it was published.
    done = file.state.load() == State::Done;
    ChunkLink* list = file.rows.exchange(nullptr, std::memory_order_acquire);
    // The list is newest first.
    ChunkLink* ordered = nullptr;
    while (list != nullptr) {
        ChunkLink* next = list->next;
        list->next = ordered;
        ordered = list;
        list = next;
    }
    size_t bytes = 0;
    while (ordered != nullptr) {
        ChunkLink* next = ordered->next;
        bytes += HeldBytes(ordered->chunk);
        chunks.push_back(std::move(ordered->chunk));
        delete ordered;
        ordered = next;
    }
    // Counted once, when its worker ended it; a file cut into pieces is not
    // (its pieces are).
    const bool counted = done && file.kind != FileKind::Pieces;
    if (bytes == 0 && !done) return;
    m_scheduler.HandedOver(file, bytes, counted);
}

void Order::DeliverRows(const FileRef& ref, bool isPiece, std::vector<RowChunk>& chunks) {
    // A piece numbers its lines and counts its rows from its own start.
    const int64_t lines = isPiece ? m_linesBefore : 0;
    const int64_t count = isPiece ? m_countBefore : 0;
    for (RowChunk& chunk : chunks) {
        if (chunk.Empty()) continue;
        chunk.lineBase = lines;
        if (lines != 0 || count != 0) {
            for (RowRecord& row : chunk.rows) {
                row.line += lines;
                // A line of context has no count.
                if (row.count >= 0) row.count += count;
            }
        }
        if (isPiece && !chunk.rows.empty()) {
            DropShown(chunk);
            if (chunk.Empty()) continue;
            m_lineShown = chunk.rows.back().line;
        }
        m_sink.Rows(ref, chunk);
    }
    chunks.clear();
}

void Order::DropShown(RowChunk& chunk) const {
    // A piece's lines of context before its first line may have been shown by
    // the pieces before it, as their rows or their context: its rows are in
    // line order, so those are the first ones.
    const auto& rows = chunk.rows;
    const int64_t shown = m_lineShown;
    const auto first = std::find_if(rows.begin(), rows.end(),
                                    [&](const RowRecord& row) { return row.line > shown; });
    const auto dropped = static_cast<uint32_t>(first - rows.begin());
    if (dropped == 0) return;
    chunk.rows.erase(chunk.rows.begin(), first);
    std::erase_if(chunk.snips, [&](const RowChunk::Snip& snip) { return snip.row < dropped; });
    for (RowChunk::Snip& snip : chunk.snips) snip.row -= dropped;
}

void Order::TooBigRow(const FileRef& file) {
    RowChunk row;
    row.Add(0, 0, kTooBigText, {}, {}, RowKind::TooBig);
    m_sink.Rows(file, row);
}

void Order::EndCancelled() {
    // The rows kept are those handed over so far and what the head file has
    // published: a prefix of the order, never a gap.
    if (m_fileBegun && !m_stack.empty()) {
        Frame& top = m_stack.back();
        Node& file = top.dir->kids->nodes[top.next];
        m_filePath.assign(m_path).append(file.entry.cFileName);
        const FileRef ref{file.entry.cFileName, m_filePath};
        std::vector<RowChunk> chunks;
        bool done = false;
        if (!m_inPieces) {
            TakeChunks(file, chunks, done);
            DeliverRows(ref, false, chunks);
        } else if (m_piece < file.kids->size && file.kids->nodes[m_piece].head.load()) {
            Node& piece = file.kids->nodes[m_piece];
            TakeChunks(piece, chunks, done);
            DeliverRows(ref, true, chunks);
        }
        m_sink.Progress(0);
        m_sink.Status("");
        m_fileBegun = false;
        file.head.store(false);
    }
    // Every level unwinds as the walk of one thread does. Its slots stay until
    // every worker has ended: some may still be read.
    for (const Frame& frame : m_stack) {
        if (frame.entered) m_sink.Status("");
    }
    m_finished = true;
    m_headNode.store(nullptr);
}

void Order::FreeStack() {
    // The deepest slots go first, so no chain of them is freed by recursion.
    while (!m_stack.empty()) {
        Node& dir = *m_stack.back().dir;
        m_stack.pop_back();
        Slots* kids = dir.kids;
        dir.kids = nullptr;
        if (kids != nullptr) Slots::Unref(kids);
    }
}

}  // namespace tx::pipeline
