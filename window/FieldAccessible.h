#pragma once
// What a screen reader hears for the form's two combo fields. The toolkit's
// own interface for a combo box names it after its current text on this
// platform; ours gives the field's accessible name (its label) as the name
// (else its buddy label) and the text as the value, and keeps the combo's
// role, children and drop-down action. The layout
// buttons keep their exclusion themselves, which the toolkit would present as
// check boxes; they are presented as the radio buttons they are. The report
// list is presented by ResultsAccessible.
//
// UI thread; install once, after the QApplication exists.
void InstallFieldAccessibility();
