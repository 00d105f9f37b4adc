// MainV's window settings beside the TX section: the frame's size and
// position and the Full Paths view in [Window], the editor command in [Open].
// The frame is placed only at the first load (start-up); a later reload (File
// New, File Open) takes the rest again but leaves the window where it is.
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScreen>

#include <algorithm>

#include "platform/profile/Profile.h"
#include "window/MainV.h"
#include "window/ResultsModel.h"

namespace {

constexpr const char* kWindow = "Window";
constexpr const char* kOpen = "Open";
constexpr int kMissing = -1;
// Widths the user dragged, File, Pos and Count; 0 for none.
constexpr const char* kWidthKeys[] = {"FILE_WIDTH", "POS_WIDTH", "COUNT_WIDTH"};

QWidget* FrameOf(MainV* form) {
    QWidget* frame = tx::ui::AfxGetMainWnd();
    return frame != nullptr ? frame : form->window();
}

}  // namespace

void MainV::LoadWindowSettings(const Profile& profile) {
    m_bFullPaths = profile.GetProfileInt(kWindow, "FULL_PATHS", 0) != 0;
    m_model->SetFullPaths(m_bFullPaths, m_strSearchedDir);
    m_strOpenCommand = profile.GetProfileString(kOpen, "COMMAND");
    for (size_t i = 0; i < m_userWidths.size(); ++i) {
        m_userWidths[i] = std::max(0, profile.GetProfileInt(kWindow, kWidthKeys[i], 0));
    }
    RefitColumns();
    m_bGroupByFile = profile.GetProfileInt(kWindow, "GROUP_BY_FILE", 0) != 0;
    m_bPreview = profile.GetProfileInt(kWindow, "PREVIEW", 0) != 0;
    m_wndPreview->setVisible(m_bPreview);
    m_wndPreviewName->setVisible(m_bPreview);
    m_bRowsAreLines = m_model->rowCount() > 0 ? m_bRowsAreLines : Flag(OPT_N) != 0;
    ShowResultsView();

    if (m_bWindowPlaced) return;
    m_bWindowPlaced = true;
    QWidget* frame = FrameOf(this);
    const int width = profile.GetProfileInt(kWindow, "WIDTH", kMissing);
    const int height = profile.GetProfileInt(kWindow, "HEIGHT", kMissing);
    if (width > 0 && height > 0) {
        // Never below the frame's minimum, its start-up size.
        frame->resize(frame->minimumSize().expandedTo(QSize(width, height)));
    }
    const int left = profile.GetProfileInt(kWindow, "LEFT", INT32_MIN);
    const int top = profile.GetProfileInt(kWindow, "TOP", INT32_MIN);
    // A place on a screen that is gone is left to the window manager.
    if (left != INT32_MIN && top != INT32_MIN &&
        QGuiApplication::screenAt(QPoint(left, top) + QPoint(8, 8)) != nullptr) {
        frame->move(left, top);
    }
    if (profile.GetProfileInt(kWindow, "MAXIMIZED", 0) != 0) {
        frame->setWindowState(frame->windowState() | Qt::WindowMaximized);
    }
}

void MainV::SaveWindowSettings(Profile& profile) {
    QWidget* frame = FrameOf(this);
    const bool maximized = frame->isMaximized();
    // The size to come back to is the one before maximizing.
    const QRect normal = maximized ? frame->normalGeometry() : frame->geometry();
    const QPoint place = maximized ? normal.topLeft() : frame->pos();
    profile.WriteProfileInt(kWindow, "LEFT", place.x());
    profile.WriteProfileInt(kWindow, "TOP", place.y());
    profile.WriteProfileInt(kWindow, "WIDTH", normal.width());
    profile.WriteProfileInt(kWindow, "HEIGHT", normal.height());
    profile.WriteProfileInt(kWindow, "MAXIMIZED", maximized ? 1 : 0);
    profile.WriteProfileInt(kWindow, "FULL_PATHS", m_bFullPaths ? 1 : 0);
    profile.WriteProfileInt(kWindow, "GROUP_BY_FILE", m_bGroupByFile ? 1 : 0);
    profile.WriteProfileInt(kWindow, "PREVIEW", m_bPreview ? 1 : 0);
    for (size_t i = 0; i < m_userWidths.size(); ++i) {
        profile.WriteProfileInt(kWindow, kWidthKeys[i], m_userWidths[i]);
    }
    profile.WriteProfileString(kOpen, "COMMAND", m_strOpenCommand);
}
