/*
 * Finds a built-in picture by a linear search of a constant table, matching number, type and
 * variant together because IDR_MAINFRAME stands for a bitmap and two icon images.
 */
#include "res/Resources.h"

namespace tx::res::data {
// Generated at build time from res/images/*.dib.
std::span<const uint8_t> Toolbar();
std::span<const uint8_t> AppIcon32();
std::span<const uint8_t> AppIcon16();
std::span<const uint8_t> About();
}  // namespace tx::res::data

std::span<const uint8_t> FindResource(int id, ResourceType type, int variant) {
    using namespace tx::res;
    using namespace tx::res::data;
    struct Entry {
        int id;
        ResourceType type;
        int variant;
        // A function rather than a span, so the table stays constexpr and a lookup calls just the
        // matching row's function.
        std::span<const uint8_t> (*bytes)();
    };
    static constexpr Entry kTable[] = {
        {IDR_MAINFRAME, ResourceType::Bitmap, 0, Toolbar},
        {IDB_ABOUT, ResourceType::Bitmap, 0, About},
        {IDR_MAINFRAME, ResourceType::Icon, 0, AppIcon32},
        {IDR_MAINFRAME, ResourceType::Icon, 1, AppIcon16},
    };
    for (const Entry& e : kTable) {
        if (e.id == id && e.type == type && e.variant == variant) return e.bytes();
    }
    return {};
}
