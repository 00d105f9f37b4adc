#pragma once
// A command target of the shell (frame, application) that can also say whether
// its table runs a command, without running it. The frame uses that for the
// enabled state of an item whose command has a handler but no state query, and
// to bind only the accelerator keys that something of the program handles.
#include <cstdint>
#include <span>

#include "window/Framework.h"

class CRoutedTarget : public tx::ui::CCmdTarget {
  public:
    virtual bool HasCommand(uint32_t id) const = 0;

  protected:
    template <class T>
    static bool HasEntry(std::span<const tx::ui::CommandEntry<T>> table, uint32_t id) {
        for (const tx::ui::CommandEntry<T>& e : table) {
            if (e.id == id && e.onCommand != nullptr) return true;
        }
        return false;
    }
};
