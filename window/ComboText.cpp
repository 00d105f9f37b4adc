/*
 * Matches combo-box entries with UTF-8 text and keeps the histories in order. Entries are
 * converted to bytes and compared with only A to Z folded, so "É" and "é" stay different. PutFirst
 * drops an equal entry, inserts the new text at the top and leaves the selecting to Show, which
 * goes by prefix.
 */
#include "window/ComboText.h"

#include <QComboBox>

namespace ComboText {
namespace {

char Fold(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (prefix.size() > text.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (Fold(text[i]) != Fold(prefix[i])) return false;
    }
    return true;
}

}  // namespace

std::string Bytes(const QString& text) {
    return text.toUtf8().toStdString();
}

QString FromBytes(std::string_view bytes) {
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

int FindStringExact(const QComboBox* combo, std::string_view text) {
    for (int i = 0; i < combo->count(); ++i) {
        const std::string entry = Bytes(combo->itemText(i));
        // The equal length turns the prefix test into a test for equality.
        if (entry.size() == text.size() && StartsWithNoCase(entry, text)) return i;
    }
    return -1;
}

// An empty `text` is a prefix of everything, so it finds entry 0 in a list that isn't empty.
int FindPrefix(const QComboBox* combo, std::string_view text) {
    for (int i = 0; i < combo->count(); ++i) {
        if (StartsWithNoCase(Bytes(combo->itemText(i)), text)) return i;
    }
    return -1;
}

void Show(QComboBox* combo, std::string_view text) {
    const int found = FindPrefix(combo, text);
    if (found >= 0) {
        combo->setCurrentIndex(found);
        // Also when the index was current already and the field was edited.
        combo->setEditText(combo->itemText(found));
    } else {
        combo->setEditText(FromBytes(text));
    }
}

void PutFirst(QComboBox* combo, std::string_view text) {
    const int found = FindStringExact(combo, text);
    if (found >= 0) combo->removeItem(found);
    combo->insertItem(0, FromBytes(text));
    // Entry 0 now begins with `text`, so the prefix search stops there even if a longer entry
    // follows.
    Show(combo, text);
}

}  // namespace ComboText
