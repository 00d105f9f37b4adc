#pragma once
// The window's message boxes. InstallWindowMessageBoxHook makes every
// tx::os::MessageBox of the process a modal QMessageBox on the UI thread, owned
// by the main window (tx::ui::AfxGetMainWnd) when there is one. A call from the
// UI thread shows the box at once; a call from the worker asks the UI thread to
// show it and waits for the answer, the way a blocking queued call would, except
// that AnswerPendingMessageBoxes can end the wait: the form going away must not
// hang on a box the user never gets to see.
//
// All three functions are for the UI thread; QApplication must exist.
namespace tx::ui {

// Installs the hook (again: harmless). The shell calls it once at start-up.
void InstallWindowMessageBoxHook();

// Answers every box shown or waited for with OK at once, and answers later
// ones with OK without showing them, until ResumeMessageBoxes.
void AnswerPendingMessageBoxes();

// Shows boxes again after AnswerPendingMessageBoxes (a new form is made).
void ResumeMessageBoxes();

}  // namespace tx::ui
