#pragma once
// The combo-box rules of the form's fields and histories. Letter case is
// compared the way the rest of the program compares it: ASCII letters only,
// on the UTF-8 bytes the engine is handed. UI thread.
#include <QString>

#include <string>
#include <string_view>

class QComboBox;

namespace ComboText {

std::string Bytes(const QString& text);
QString FromBytes(std::string_view bytes);

// Index of the first entry equal to `text`, letter case ignored; -1 if none.
int FindStringExact(const QComboBox* combo, std::string_view text);
// Index of the first entry that begins with `text`, letter case ignored.
int FindPrefix(const QComboBox* combo, std::string_view text);

// The load direction of the field: the first entry that begins with `text`
// is selected and shown; without one, `text` is shown as it is.
void Show(QComboBox* combo, std::string_view text);

// The history step of a search: an entry equal to `text` (any case) goes,
// `text` becomes entry 0 and is selected.
void PutFirst(QComboBox* combo, std::string_view text);

}  // namespace ComboText
