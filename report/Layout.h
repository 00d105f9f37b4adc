#pragma once
// The four report layouts and what each one means to the report: whether a
// file's lines share one row, which cells are shown, and the column widths set
// when a search ends. The stored options are the four flags OPT_C, OPT_L, OPT_H
// and OPT_N; everything that varies by layout is read from this one table, by
// the report model, the window and the command line alike.
#include <array>
#include <cstdint>

enum class Layout : uint8_t { C, L, H, N, None };

// The report's five columns, in order: the one list of them. Column k shows
// sub-item k of every row.
enum Column : int32_t { kFile = 0, kPos = 1, kCount = 2, kLine = 3, kUntitled = 4 };
inline constexpr int32_t kColumnCount = 5;

// Each column's title and its width when the columns are set up.
struct ColumnSetup {
    const char* title;
    int32_t width;
};
inline constexpr std::array<ColumnSetup, kColumnCount> kColumnSetup{
    {{"File", 100}, {"Pos", 50}, {"Count", 50}, {"Line", 200}, {"", 10}}};

struct LayoutTraits {
    // One row per file, its Count rewritten at each reported line.
    bool grouped;
    // Widths at the end of a search; 0 hides a column.
    std::array<int32_t, kColumnCount> widths;
    // Whether the File cell may be switched on or off beside the layout
    // (PathCell); not where it is the row's one cell.
    bool pathSwitch;
};

inline constexpr std::array<LayoutTraits, 5> kLayouts{{
    /* C */ {true, {150, 0, 50, 0, 20}, true},
    /* L */ {true, {150, 0, 0, 0, 20}, false},
    /* H */ {false, {0, 0, 0, 200, 20}, true},
    /* N */ {false, {150, 30, 0, 200, 20}, true},
    /* none set */ {false, {150, 30, 50, 200, 20}, true},
}};

// The File cell as a switch beside the layout: as the layout has it, shown in
// every row, or left out of every row.
enum class PathCell : uint8_t { AsLayout, Shown, Hidden };

inline constexpr const LayoutTraits& TraitsOf(Layout layout) {
    return kLayouts[static_cast<size_t>(layout)];
}

// Whether a column is shown in `layout`.
inline constexpr bool Visible(Layout layout, Column column) {
    return TraitsOf(layout).widths[column] != 0;
}

// The same with the File cell switched as `path` asks, where the layout lets it.
inline constexpr bool Visible(Layout layout, Column column, PathCell path) {
    if (column == kFile && path != PathCell::AsLayout && TraitsOf(layout).pathSwitch) {
        return path == PathCell::Shown;
    }
    return Visible(layout, column);
}

// The four flags as stored, 0 or 1 each. The radio buttons keep exactly one
// set; any other mix still works as each flag asks: grouped when C or L is
// set, and every column that a set flag hides stays hidden.
struct LayoutFlags {
    int32_t c = 0, l = 0, h = 0, n = 0;

    bool Grouped() const {
        return (c != 0 && TraitsOf(Layout::C).grouped) || (l != 0 && TraitsOf(Layout::L).grouped);
    }
    std::array<int32_t, kColumnCount> Widths() const {
        std::array<int32_t, kColumnCount> w = TraitsOf(Layout::None).widths;
        const Layout set[] = {Layout::C, Layout::L, Layout::H, Layout::N};
        const int32_t on[] = {c, l, h, n};
        for (int i = 0; i < 4; ++i) {
            if (on[i] == 0) continue;
            for (int k = 0; k < kColumnCount; ++k) {
                if (TraitsOf(set[i]).widths[k] == 0) w[k] = 0;
            }
        }
        return w;
    }
};
