#pragma once
// What a screen reader hears for the form's two combo fields. The toolkit's
// own interface for a combo box names it after its current text on this
// platform; ours gives the field's accessible name (its label) as the name
// and the text as the value, and keeps the combo's role, children and
// drop-down action. Only combos with an accessible name are served.
//
// UI thread; install once, after the QApplication exists.
void InstallFieldAccessibility();
