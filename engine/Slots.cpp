/*
 * Frees the search tree downwards: a list's last reference destroys its nodes, and each node then
 * drops its own list.
 */
#include "engine/Slots.h"

namespace tx::pipeline {

Node::~Node() {
    if (kids != nullptr) Slots::Unref(kids);
    for (ChunkLink* l = rows.load(std::memory_order_relaxed); l != nullptr;) {
        ChunkLink* next = l->next;
        delete l;
        l = next;
    }
}

void Slots::Unref(Slots* s) {
    if (s->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete s;
}

void DirSlots::CursorUsed() {
    // fetch_sub returns the count before it, so 1 marks the last entry.
    if (cursorUsers.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    if (handles != nullptr) {
        handles->ReleaseCursor(*this);
    } else {
        ownCursor.reset();
    }
}

DirSlots::~DirSlots() {
    if (handles != nullptr) handles->ReleaseCursor(*this);
}

PieceSlots::~PieceSlots() {
    // The last reference may drop on a worker other than the opener.
    if (handles != nullptr && whole) handles->Bury(opener, whole->Release());
}

}  // namespace tx::pipeline
