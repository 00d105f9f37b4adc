#pragma once
// The search's tree as the stages share it: a node for each directory, file
// or piece of a big file, and the slot lists that hold them in order. A
// directory's listing (DirSlots) and a big file's pieces (PieceSlots) are the
// two kinds of slot list; both are queued as task ranges (WorkQueue.h) and
// keyed by their place in the order.
//
// A node is written by the one worker that took its task before that worker
// publishes it Live or Done (release), and read by the order after it sees
// that (acquire); the fields of a slot list are written by the worker that
// made it before it is queued, but for the atomics named as shared.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/Rows.h"
#include "engine/WalkIgnore.h"
#include "platform/DirCursor.h"
#include "platform/DirListing.h"
#include "platform/File.h"
#include "platform/ThreadFiles.h"

namespace tx::pipeline {

// The rows of one stretch of a file, as they go to the sink.
using RowChunk = RowBatch;
// Chunks handed from a slot's worker to the order: pushed onto a list by the
// one, taken whole by the other, with no lock between them.
struct ChunkLink {
    RowChunk chunk;
    ChunkLink* next = nullptr;
};
inline size_t HeldBytes(const RowChunk& c) {
    return c.Bytes() + sizeof(ChunkLink);
}

enum class FileKind : uint8_t { Unknown, Scanning, TooBig, Refused, NotAFile, Pieces };
enum class NodeType : uint8_t { Dir, File, Piece };
// A slot's life: queued as a task, taken by one worker, read live (its rows
// come while it is read), done (nothing more will come).
enum class State : uint8_t { Queued, Taken, Live, Done };

struct Slots;
struct DirSlots;
struct PieceSlots;

// One slot: a directory, a file or a piece of one.
struct Node {
    Node() = default;
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;
    ~Node();
    tx::os::FindData entry;  // its name (the root's: the spec) and type
    Slots* in = nullptr;     // the slots this one lies in
    Slots* kids = nullptr;   // directory: its entries; file: its pieces
    std::atomic<ChunkLink*> rows{nullptr};
    int64_t count = 0;
    int32_t error = 0;
    std::atomic<uint32_t> held{0};  // bytes of chunks published, not taken
    std::atomic<State> state{State::Queued};
    NodeType type = NodeType::File;
    FileKind kind = FileKind::Unknown;
    bool tooBigRow = false;
    // The order has begun handing this file over: its progress goes to the
    // sink, and it never waits for room.
    std::atomic<bool> head{false};
    // The worker waiting inside this slot's scan, or -1.
    std::atomic<int16_t> waiter{-1};

    // The listing a directory or a file lies in, the pieces a piece lies in.
    DirSlots& Listing() const;
    PieceSlots& Pieces() const;
    // A listed directory's entries; a file cut into pieces, its pieces.
    DirSlots& Entries() const;
    PieceSlots& PiecesOfFile() const;
    // Its place in the slots it lies in.
    uint32_t Index() const;
};

// Closes what slot lists hold open: a handle lies in the descriptor table of
// the worker that opened it, and only that worker may close it.
class SlotHandles {
  public:
    // A listed directory's handle is no longer needed by any of its entries.
    virtual void ReleaseCursor(DirSlots& slots) = 0;
    // `fd`, of worker `opener`'s table, goes to that worker to close.
    virtual void Bury(int opener, int fd) = 0;

  protected:
    ~SlotHandles() = default;
};

// What every slot list has: its nodes, in order, as a queued task range.
// Freed when the order is done with it and no queue holds it any more (refs).
struct Slots {
    Slots(const Slots&) = delete;
    Slots& operator=(const Slots&) = delete;
    virtual ~Slots() = default;

    std::atomic<uint32_t> refs{1};
    std::atomic<uint32_t> next{0};  // the first slot not handed out yet
    uint32_t size = 0;
    // Where these slots stand in the search's order: slot i spans
    // [lo + i * width, lo + (i + 1) * width) of the owner's span, the root
    // spanning all 128 bits (64 ran out ten levels into a kernel source
    // tree). Deeper trees run out of bits and tie; the keys only say which
    // work is nearer the head, never the order the rows come in.
    __extension__ typedef unsigned __int128 Key;
    static constexpr Key kNoKey = ~Key{0};
    Key lo = 0;
    Key width = 0;
    // Of the first slot not handed out yet; kNoKey when none is left.
    Key NextKey() const {
        const uint32_t i = next.load(std::memory_order_relaxed);
        return i >= size ? kNoKey : lo + i * width;
    }
    void Span(Key from, Key span) {
        lo = from;
        width = size == 0 ? 0 : span / size;
    }
    // The span of slot `node` of these, for its own slots.
    Key SpanStart(const Node& node) const {
        return lo + static_cast<Key>(&node - nodes.get()) * width;
    }
    Node* owner = nullptr;  // the directory or file these are of
    std::unique_ptr<Node[]> nodes;
    // The worker in whose descriptor table what these hold open lies, which
    // alone closes it (-1: nothing, or a cursor every table has); `handles`
    // routes it there; `id` tells these slots from others made later at the
    // same address.
    int opener = -1;
    SlotHandles* handles = nullptr;
    uint64_t id = 0;
    // The worker whose queue holds these slots, -1 before they are pushed.
    int home = -1;
    // A big file's pieces (PieceSlots), not a listing (DirSlots).
    const bool pieces;

    void Ref() { refs.fetch_add(1, std::memory_order_relaxed); }
    // The last reference frees it.
    static void Unref(Slots* s);

  protected:
    explicit Slots(bool arePieces) : pieces(arePieces) {}
};

// A directory's entries and what its listing learnt.
struct DirSlots final : Slots {
    DirSlots() : Slots(false) {}
    ~DirSlots() override;
    // The path shown while it is walked (the root's only: the order joins
    // the names below it), and the listing's errors.
    std::string status;
    int32_t enterError = 0, startError = 0, nextError = 0;
    // Its identity, for a walk that follows links to find a loop by.
    tx::os::FileIdentity identity;
    // Where its entries are opened from, released once every entry's task
    // has used it.
    std::unique_ptr<tx::os::DirCursor> ownCursor;
    const tx::os::DirCursor* cursor = nullptr;
    // Listed when its worker's table had no room for one more handle: closed,
    // and opened again by its path (checked to be the same directory) by
    // each task that needs it; cursor is null.
    std::unique_ptr<tx::os::DirCursor> byPath;
    // What its entries' filters need of it (WalkIgnore.h); null when the
    // walk reads no ignore files and no glob needs a path.
    std::unique_ptr<DirFilterState> filter;
    // Entries whose tasks have not yet used the cursor; shared.
    std::atomic<uint32_t> cursorUsers{0};
    // An entry's task is done with the cursor.
    void CursorUsed();
};

// A big file's pieces: the file, its size, a piece's size, and the lines
// that start in each piece.
struct PieceSlots final : Slots {
    PieceSlots() : Slots(true) {}
    ~PieceSlots() override;
    std::unique_ptr<tx::os::File> whole;
    uint64_t fileSize = 0;
    uint64_t pieceSize = 0;
    std::unique_ptr<int64_t[]> lines;
    // What the worker of a piece that a long line runs over and the reader
    // of that line tell each other, each piece's (see LineAhead); shared.
    struct Ahead {
        std::atomic<uint8_t> facts{0};      // what the piece holds, once known
        std::atomic<uint64_t> checked{0};   // what its worker knows so far
        std::atomic<uint8_t> lineStart{0};  // who reads the lines that start in it
        std::atomic<uint64_t> readerAt{0};  // how far the line's reader has read
    };
    std::unique_ptr<Ahead[]> ahead;
};

inline DirSlots& Node::Listing() const {
    return static_cast<DirSlots&>(*in);
}
inline PieceSlots& Node::Pieces() const {
    return static_cast<PieceSlots&>(*in);
}
inline DirSlots& Node::Entries() const {
    return static_cast<DirSlots&>(*kids);
}
inline PieceSlots& Node::PiecesOfFile() const {
    return static_cast<PieceSlots&>(*kids);
}
inline uint32_t Node::Index() const {
    return static_cast<uint32_t>(this - in->nodes.get());
}

}  // namespace tx::pipeline
