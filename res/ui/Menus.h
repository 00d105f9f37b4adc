#pragma once
// The application's own resources numbered 128 and its string table, as data:
// the menu bar, the accelerator table, the toolbar's button order, the status
// bar's panes and every string the shell shows. No toolkit types here; the
// frame turns these rows into menus, shortcuts and bars.
#include <cstdint>
#include <span>
#include <string_view>

namespace tx::res {

// One menu item; a separator has no text and command 0. `keys` names the key
// that runs the command (shown beside the item), in QKeySequence's portable
// text; the key itself is bound where its command lives.
struct MenuItem {
    const char* text;
    uint32_t id;
    const char* keys = nullptr;
};

struct Popup {
    const char* title;
    std::span<const MenuItem> items;
    bool rightJustified;  // stands at the right end of the menu bar
};

inline constexpr MenuItem kFileItems[] = {
    {"&Search", 32774, "Return"},
    {"&Cancel Search", 32772, "Esc"},
    {nullptr, 0},
    {"Save &Results...", 32790, "Ctrl+S"},
    {nullptr, 0},
    {"E&xit", 57665, "Ctrl+Q"},
};
inline constexpr MenuItem kEditItems[] = {
    {"&Replace...", 32796, "Ctrl+H"},
    {"Replace &Checked", 32797},
    {"&Undo Replace", 32798, "Ctrl+Alt+Z"},
};
inline constexpr MenuItem kViewItems[] = {
    {"&Toolbar", 59392},          {"&Status Bar", 59393}, {nullptr, 0},
    {"Always On Top", 32771},     {nullptr, 0},           {"&Full Paths", 32791},
    {"&Group by File", 32794},    {"&Preview", 32795},    {"&Editor Command...", 32792},
    {"S&kipped Files...", 32793},
};
inline constexpr MenuItem kHelpItems[] = {
    {"&Contents", 32778, "F1"},
    {"&About Trawlex...", 57664},
};

// Menu 128. The Help menu stands last, in the one menu bar, so the arrow keys
// and screen readers reach it like the others.
inline constexpr Popup kMenu128[] = {
    {"&File", kFileItems, false},
    {"&Edit", kEditItems, false},
    {"&View", kViewItems, false},
    {"&Help", kHelpItems, true},
};

// Accelerator modifiers; every entry of the table is a virtual-key entry.
inline constexpr uint8_t FSHIFT = 0x04;
inline constexpr uint8_t FCONTROL = 0x08;
inline constexpr uint8_t FALT = 0x10;

// Virtual-key codes used by the table (letters are their upper-case ASCII).
inline constexpr uint16_t VK_BACK = 0x08;
inline constexpr uint16_t VK_INSERT = 0x2D;
inline constexpr uint16_t VK_DELETE = 0x2E;
inline constexpr uint16_t VK_F1 = 0x70;
inline constexpr uint16_t VK_F6 = 0x75;

struct Accel {
    uint8_t modifiers;
    uint16_t key;
    uint32_t id;
};

// Accelerator table 128.
inline constexpr Accel kAccel128[] = {
    {0, VK_F1, 32778},
    {FCONTROL, 'N', 57600},
    {FCONTROL, 'O', 57601},
    {FCONTROL, 'S', 57603},
    {FCONTROL, 'P', 57607},
    {FCONTROL, 'Z', 57643},
    {FALT, VK_BACK, 57643},
    {FCONTROL, 'X', 57635},
    {FSHIFT, VK_DELETE, 57635},
    {FCONTROL, 'C', 57634},
    {FCONTROL, VK_INSERT, 57634},
    {FCONTROL, 'V', 57637},
    {FSHIFT, VK_INSERT, 57637},
    {0, VK_F6, 57680},
    {FSHIFT, VK_F6, 57681},
};

// Keys added to the table: Exit, and Save Results on the table's Save key.
inline constexpr Accel kAccelAdded[] = {
    {FCONTROL, 'Q', 57665},
    {FCONTROL, 'S', 32790},
    {FCONTROL, 'H', 32796},
    {FCONTROL | FALT, 'Z', 32798},
};

// Toolbar 128: the buttons in order, 0 for a gap. Each button takes the next
// image of bitmap 128.
inline constexpr uint32_t kToolbar128[] = {32774, 32772, 0, 32771, 0, 57664, 32778};

// Status-bar panes: the message pane, then the three key indicators.
inline constexpr uint32_t ID_SEPARATOR = 0;
inline constexpr uint32_t ID_INDICATOR_CAPS = 59137;
inline constexpr uint32_t ID_INDICATOR_NUM = 59138;
inline constexpr uint32_t ID_INDICATOR_SCRL = 59139;
inline constexpr uint32_t kIndicators[] = {ID_SEPARATOR, ID_INDICATOR_CAPS, ID_INDICATOR_NUM,
                                           ID_INDICATOR_SCRL};

inline constexpr uint32_t IDS_MAINFRAME = 128;  // the document template string
inline constexpr uint32_t AFX_IDS_APP_TITLE = 57344;
inline constexpr uint32_t AFX_IDS_IDLEMESSAGE = 57345;

struct StringEntry {
    uint32_t id;
    const char* text;
};

// The string table. A command's text holds its status-bar prompt, then after a
// line feed its toolbar tip.
inline constexpr StringEntry kStrings[] = {
    {128, "Trawlex\n\nTX\n\n\nTX.Document\nTX Document"},
    {32771, "Always keep this window topmost.\nTopmost"},
    {32772, "Cancel current seach thread.\nCancel"},
    {32774, "Begin a search.\nSearch"},
    {32778, "Online help file\nHelp"},
    {32790, "Save every row of the report to a file.\nSave Results"},
    {32791, "Show each file's path below the searched directory.\nFull Paths"},
    {32792, "Set the command that opens a result at its line.\nEditor Command"},
    {32793, "List the files and directories the last search could not read.\nSkipped Files"},
    {32794, "Show numbered lines under their file, to fold and unfold.\nGroup by File"},
    {32795, "Show the lines around the selected row's hit below the list.\nPreview"},
    {32796, "Show the Replace With field and check boxes on the rows.\nReplace"},
    {32797, "Replace the hits of the checked rows in their files.\nReplace Checked"},
    {32798, "Put back every file the last replace changed.\nUndo Replace"},
    {57344, "TX"},
    {57345, "Ready"},
    {57664, "Program information, version and copyright\nAbout"},
    {57665, "Quit the application; prompts to save documents\nExit"},
    {59137, "CAP"},
    {59138, "NUM"},
    {59139, "SCRL"},
    {59392, "Show or hide the toolbar\nToggle ToolBar"},
    {59393, "Show or hide the status bar\nToggle StatusBar"},
    {61184, "Change the window size"},
    {61185, "Change the window position"},
    {61186, "Reduce the window to an icon"},
    {61187, "Enlarge the window to full size"},
    {61190, "Close the active window and prompts to save the documents"},
    {61202, "Restore the window to normal size"},
    {61203, "Activate Task List"},
};

// LoadString: the text of string `id`, empty when the table has none.
constexpr std::string_view LoadString(uint32_t id) {
    for (const StringEntry& e : kStrings) {
        if (e.id == id) return e.text;
    }
    return {};
}

// Field `index` of a line-feed separated string (a prompt, the document
// template string); empty past the last field.
constexpr std::string_view SubString(std::string_view text, int index) {
    for (; index > 0; --index) {
        const size_t lf = text.find('\n');
        if (lf == std::string_view::npos) return {};
        text.remove_prefix(lf + 1);
    }
    return text.substr(0, text.find('\n'));
}

}  // namespace tx::res
