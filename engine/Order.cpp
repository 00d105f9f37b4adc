// The order's part of the pipeline: the tree handed to the sink depth first,
// each directory's entries in their sorted place, each file's rows as its chunks
// come, by whichever worker finds the next part ready. Only the worker holding
// m_deliver touches the order's state or calls the sink (beside Option and
// ShouldCancel), so the sink sees one call at a time, in order.
#include <cerrno>
#include <string>

#include "engine/Pipeline.h"
#include "platform/MessageBox.h"

namespace {

// The most files handed over for one lock.
constexpr size_t kDoneRun = 256;

std::string ErrorText(int32_t code) {
    return "Error #" + std::to_string(code);
}

}  // namespace

void Pipeline::Deliver() {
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

void Pipeline::WaitAt(Node* node) {
    std::lock_guard lock(m_lock);
    HeadAtLocked(node);
}

void Pipeline::HeadAtLocked(Node* node) {
    if (m_headNode == node) return;
    m_headNode = node;
    RoomChanged();
}

void Pipeline::RoomChanged() {
    // A worker that waits for room may take the head's task, or go on with it.
    if (m_roomWaiters > 0) m_roomCv.notify_all();
    if (m_taskWaiters > 0 && !RoomAhead()) m_taskCv.notify_all();
}

void Pipeline::DeliverLocked() {
    while (!m_finished) {
        if (m_cancelled.load(std::memory_order_acquire)) {
            EndCancelled();
            return;
        }
        if (m_stack.empty()) {
            m_finished = true;
            WaitAt(nullptr);
            return;
        }
        Frame& top = m_stack.back();
        Node& dir = *top.dir;
        if (!top.entered) {
            if (!EnterDir(dir)) return;
            continue;
        }
        if (top.next < dir.children.size()) {
            Node& child = *dir.children[top.next];
            if (child.isDir) {
                m_stack.push_back(Frame{&child});
                // As the walk of one thread polls after the first entry it
                // lists in a subdirectory: a tree 10,000 levels deep is
                // listing after listing, with no file between to poll after.
                Cancelled();
                continue;
            }
            if (!m_fileBegun && DeliverDoneRun(dir, top.next)) continue;
            if (!DeliverFile(child)) return;
            dir.children[top.next].reset();
            ++top.next;
            // As the walk of one thread polls after every entry: a cancel asked
            // for while the workers are ahead stops the order here.
            Cancelled();
            continue;
        }
        if (dir.nextError != 0) {
            m_sink.Box(ErrorText(dir.nextError), "FindNextFile", tx::os::MB_ICONSTOP);
            m_sink.RefusedDirectory({dir.name, dir.path}, dir.nextError);
            Cancelled(Poll::Now);
        }
        m_sink.Status("");
        PopDir();
    }
}

void Pipeline::PopDir() {
    m_stack.pop_back();
    if (m_stack.empty()) return;
    Frame& parent = m_stack.back();
    parent.dir->children[parent.next].reset();
    ++parent.next;
}

bool Pipeline::EnterDir(Node& dir) {
    {
        std::lock_guard lock(m_lock);
        if (!dir.ready) {
            HeadAtLocked(&dir);
            return false;
        }
    }
    auto cannotList = [&](int32_t code) {
        m_sink.Status("");
        // A subdirectory the user may not read, or one that went away during
        // the walk, is only named to the sink: a tree with many of them would
        // otherwise stop the search at a box for each. The spec's own
        // directory, and any other failure, still gets its box.
        const bool quiet =
            m_stack.size() > 1 && (code == EACCES || code == EPERM || code == ENOENT);
        if (!quiet) {
            m_sink.Box(ErrorText(code) + " " + dir.name, "FindFirstFile", tx::os::MB_ICONSTOP);
        }
        m_sink.RefusedDirectory({dir.name, dir.path}, code);
        PopDir();
        // A box can stand for long; a cancel asked for meanwhile ends the
        // search, whoever polled last.
        Cancelled(Poll::Now);
    };
    // A directory part that cannot be entered is reported like a listing that
    // cannot start, and nothing else is listed in its place.
    if (dir.enterError != 0) {
        cannotList(dir.enterError);
        return true;
    }
    m_sink.Status(dir.status);
    if (dir.startError != 0) {
        cannotList(dir.startError);
        return true;
    }
    m_stack.back().entered = true;
    return true;
}

bool Pipeline::DeliverFile(Node& file) {
    const FileRef ref{file.name, file.path};
    std::vector<RowChunk> chunks;
    bool done = false;
    if (!m_fileBegun) {
        FileKind kind;
        {
            std::lock_guard lock(m_lock);
            if (!file.ready) {
                HeadAtLocked(&file);
                return false;
            }
            kind = file.kind;
            // A file already read to its end is handed over in one go.
            if (file.done) TakeChunksLocked(file, chunks, done);
        }
        if (kind == FileKind::TooBig) {
            // Neither the status line nor the bar move for a file not read.
            if (file.tooBigRow) TooBigRow(ref);
            return true;
        }
        m_sink.Status(file.name);
        m_sink.ProgressRange(0, 100);
        m_sink.Progress(0);
        if (kind == FileKind::Refused || kind == FileKind::NotAFile) {
            if (kind == FileKind::Refused) m_sink.RefusedFile(ref, file.error);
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
        } else if (!done) {
            m_fileBegun = true;
            std::lock_guard lock(m_lock);
            file.head.store(true, std::memory_order_release);
            HeadAtLocked(&file);
        }
    }
    // The kind as seen under the lock: the worker still writes the node's.
    if (m_inPieces) {
        if (!DeliverPieces(file)) return false;
        file.count = m_countBefore;
    } else {
        if (m_fileBegun) TakeChunks(file, chunks, done);
        DeliverRows(file, chunks);
        if (!done) return false;
    }
    // A read that failed: the rows before it stand, and the file is named.
    if (file.error != 0) m_sink.RefusedFile(ref, file.error);
    m_sink.EndFile(ref, file.count);
    m_sink.Progress(0);
    m_sink.Status("");
    m_fileBegun = false;
    file.head.store(false, std::memory_order_release);
    return true;
}

bool Pipeline::DeliverDoneRun(Node& dir, size_t& next) {
    // The files from `next` on that are read to their end are taken under one
    // lock and handed over after it: with many small files, a lock per file
    // taken against every worker would make the order the slowest stage.
    size_t n = 0;
    {
        std::lock_guard lock(m_lock);
        for (size_t k = next; k < dir.children.size() && n < kDoneRun; ++k) {
            Node& c = *dir.children[k];
            if (c.isDir || !c.ready || !c.done || c.kind == FileKind::Pieces) break;
            if (m_doneRun.size() <= n) m_doneRun.emplace_back();
            bool done = false;
            TakeChunksLocked(c, m_doneRun[n], done);
            ++n;
        }
    }
    for (size_t i = 0; i < n; ++i) {
        Node& file = *dir.children[next];
        const FileRef ref{file.name, file.path};
        std::vector<RowChunk>& chunks = m_doneRun[i];
        if (file.kind == FileKind::TooBig) {
            // Neither the status line nor the bar move for a file not read.
            if (file.tooBigRow) TooBigRow(ref);
        } else {
            m_sink.Status(file.name);
            m_sink.ProgressRange(0, 100);
            m_sink.Progress(0);
            if (file.kind == FileKind::Refused) m_sink.RefusedFile(ref, file.error);
            if (file.kind == FileKind::Scanning) {
                m_sink.BeginFile(ref);
                DeliverRows(file, chunks);
                if (file.error != 0) m_sink.RefusedFile(ref, file.error);
                m_sink.EndFile(ref, file.count);
            }
            m_sink.Progress(0);
            m_sink.Status("");
        }
        chunks.clear();
        dir.children[next].reset();
        ++next;
        // As the walk of one thread polls after every entry.
        if (Cancelled()) {
            for (size_t k = i + 1; k < n; ++k) m_doneRun[k].clear();
            break;
        }
    }
    return n > 0;
}

bool Pipeline::DeliverPieces(Node& file) {
    while (m_piece < file.children.size()) {
        Node& piece = *file.children[m_piece];
        std::vector<RowChunk> chunks;
        bool done = false;
        {
            std::lock_guard lock(m_lock);
            if (!piece.ready) {
                HeadAtLocked(&piece);
                return false;
            }
            if (!piece.head.load(std::memory_order_relaxed)) {
                piece.head.store(true, std::memory_order_release);
                HeadAtLocked(&piece);
            }
            TakeChunksLocked(piece, chunks, done);
        }
        DeliverRows(piece, chunks);
        if (!done) return false;
        m_linesBefore += piece.lines;
        m_countBefore += piece.count;
        if (file.error == 0) file.error = piece.error;
        file.children[m_piece].reset();
        ++m_piece;
    }
    return true;
}

void Pipeline::TakeChunks(Node& file, std::vector<RowChunk>& chunks, bool& done) {
    std::lock_guard lock(m_lock);
    TakeChunksLocked(file, chunks, done);
}

void Pipeline::TakeChunksLocked(Node& file, std::vector<RowChunk>& chunks, bool& done) {
    chunks.swap(file.chunks);
    done = file.done;
    if (done && file.ahead) {
        file.ahead = false;
        // Waiting workers go on once half the files ahead are handed over, not
        // at the first: woken one file at a time they would only wait again.
        if (m_ahead-- == m_params.filesAhead / 2 + 1 && m_taskWaiters > 0) m_taskCv.notify_all();
    }
    size_t bytes = 0;
    for (const RowChunk& c : chunks) bytes += c.Bytes();
    if (bytes == 0) return;
    const size_t heldBefore = m_held;
    const size_t fileBefore = file.held;
    m_held -= bytes;
    file.held -= bytes;
    // Waiters are woken when what they wait for has come, not at every take:
    // with a big file's pieces on every worker, waking them all at each chunk
    // cost more time in the kernel than the search (15 threads, a row per
    // line: 1.7 s system time).
    auto crossed = [&](size_t cap) { return heldBefore > cap && m_held <= cap; };
    const bool room = crossed(RowCap(false)) || crossed(RowCap(true));
    // The head's reader waits on its own rows, the others on all of them.
    const bool headRoom = fileBefore > kHeadHeld && file.held <= kHeadHeld;
    if (m_roomWaiters > 0 && (room || headRoom)) m_roomCv.notify_all();
    if (room && m_taskWaiters > 0) m_taskCv.notify_all();
}

void Pipeline::DeliverRows(Node& file, std::vector<RowChunk>& chunks) {
    const FileRef ref{file.name, file.path};
    // A piece numbers its lines and counts its rows from its own start.
    const int64_t lines = file.isPiece ? m_linesBefore : 0;
    const int64_t count = file.isPiece ? m_countBefore : 0;
    for (RowChunk& chunk : chunks) {
        if (chunk.Empty()) continue;
        if (lines != 0 || count != 0) {
            for (RowRecord& row : chunk.rows) {
                row.line += lines;
                row.count += count;
            }
        }
        m_sink.Rows(ref, chunk);
    }
}

void Pipeline::TooBigRow(const FileRef& file) {
    RowChunk row;
    row.Add(0, 0, kTooBigText);
    m_sink.Rows(file, row);
}

void Pipeline::EndCancelled() {
    // The rows kept are those handed over so far and what the head file has
    // published: a prefix of the order, never a gap.
    if (m_fileBegun && !m_stack.empty()) {
        Frame& top = m_stack.back();
        Node& file = *top.dir->children[top.next];
        std::vector<RowChunk> chunks;
        bool done = false;
        if (!m_inPieces) {
            TakeChunks(file, chunks, done);
            DeliverRows(file, chunks);
        } else if (m_piece < file.children.size() && file.children[m_piece]->head) {
            Node& piece = *file.children[m_piece];
            TakeChunks(piece, chunks, done);
            DeliverRows(piece, chunks);
        }
        m_sink.Progress(0);
        m_sink.Status("");
        m_fileBegun = false;
        file.head.store(false, std::memory_order_release);
    }
    // Every level unwinds as the walk of one thread does.
    for (const Frame& frame : m_stack) {
        if (frame.entered) m_sink.Status("");
    }
    m_stack.clear();
    m_finished = true;
    WaitAt(nullptr);
}
