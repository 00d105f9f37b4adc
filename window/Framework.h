#pragma once
// The little of the application framework the window's classes share: command
// numbers, command-state objects, command tables bound by number, and the
// document whose title the form sets. The shell (application, frame) routes each
// command to the view first, then the frame, then the application, as the
// framework did; the first table that binds the number handles it.
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <span>

namespace tx::ui {

// Commands of the form, the frame and the application.
inline constexpr uint32_t ID_SEARCH = 32774;
inline constexpr uint32_t ID_CANCEL_SEARCH = 32772;
inline constexpr uint32_t ID_ALWAYS_ON_TOP = 32771;
inline constexpr uint32_t ID_HELP_CONTENTS = 32778;
inline constexpr uint32_t ID_APP_ABOUT = 57664;
inline constexpr uint32_t ID_APP_EXIT = 57665;
inline constexpr uint32_t ID_FILE_NEW = 57600;
inline constexpr uint32_t ID_FILE_OPEN = 57601;
inline constexpr uint32_t ID_FILE_SAVE = 57603;
inline constexpr uint32_t ID_FILE_PRINT = 57607;
inline constexpr uint32_t ID_EDIT_COPY = 57634;
inline constexpr uint32_t ID_EDIT_CUT = 57635;
inline constexpr uint32_t ID_EDIT_PASTE = 57637;
inline constexpr uint32_t ID_EDIT_UNDO = 57643;
inline constexpr uint32_t ID_NEXT_PANE = 57680;
inline constexpr uint32_t ID_PREV_PANE = 57681;
inline constexpr uint32_t ID_VIEW_TOOLBAR = 59392;
inline constexpr uint32_t ID_VIEW_STATUS_BAR = 59393;
// The report's rows and how they show.
inline constexpr uint32_t ID_SAVE_RESULTS = 32790;
inline constexpr uint32_t ID_FULL_PATHS = 32791;
inline constexpr uint32_t ID_EDITOR_COMMAND = 32792;
inline constexpr uint32_t ID_SKIPPED_FILES = 32793;
inline constexpr uint32_t ID_GROUP_BY_FILE = 32794;
inline constexpr uint32_t ID_PREVIEW = 32795;
// Edit: replace in the files of the rows, and undo it.
inline constexpr uint32_t ID_REPLACE = 32796;
inline constexpr uint32_t ID_REPLACE_CHECKED = 32797;
inline constexpr uint32_t ID_UNDO_REPLACE = 32798;

// What a command-state query fills in for one menu item or toolbar button.
class CCmdUI {
  public:
    explicit CCmdUI(uint32_t id) : m_nID(id) {}
    void Enable(bool on = true) { m_bEnabled = on; }
    void SetCheck(int check = 1) { m_nCheck = check; }

    uint32_t m_nID;
    bool m_bEnabled = true;
    int m_nCheck = 0;
    // Set when some table answered the query; otherwise the item stays as it was
    // (a number nobody binds is disabled by the caller, as the framework did).
    bool m_bHandled = false;
};

// One entry of a class's command table: the number, what runs the command, and
// optionally what answers its state query.
template <class T>
struct CommandEntry {
    uint32_t id;
    void (T::*onCommand)();
    void (T::*onUpdate)(CCmdUI*);
};

class CCmdTarget {
  public:
    virtual ~CCmdTarget() = default;
    // Runs the command (pCmdUI null) or answers its state query. False when
    // this target's table does not bind the number.
    virtual bool OnCmdMsg(uint32_t id, CCmdUI* pCmdUI) = 0;

  protected:
    template <class T>
    static bool Dispatch(T* self, std::span<const CommandEntry<T>> table, uint32_t id,
                         CCmdUI* pCmdUI) {
        for (const CommandEntry<T>& e : table) {
            if (e.id != id) continue;
            if (pCmdUI == nullptr) {
                if (e.onCommand == nullptr) continue;
                (self->*e.onCommand)();
                return true;
            }
            if (e.onUpdate == nullptr) continue;
            (self->*e.onUpdate)(pCmdUI);
            pCmdUI->m_bHandled = true;
            return true;
        }
        return false;
    }
};

// The document: no data, only the title the frame's caption shows after
// "Trawlex". The frame sets onTitleChanged to keep its caption current.
class CDocument {
  public:
    virtual ~CDocument() = default;
    void SetTitle(const QString& title) {
        m_strTitle = title;
        if (onTitleChanged) onTitleChanged(m_strTitle);
    }
    const QString& GetTitle() const { return m_strTitle; }

    std::function<void(const QString&)> onTitleChanged;

  private:
    QString m_strTitle;
};

// The application's main window (the frame), null before it exists; used as the
// owner of message boxes and by Always On Top. Set by the shell.
QWidget* AfxGetMainWnd();
void AfxSetMainWnd(QWidget* wnd);

}  // namespace tx::ui
