#pragma once
// The one document. It holds nothing: the single-document model needs one, and
// the form shows the program's version as its title. UI thread only.
#include <QDataStream>

#include "window/Framework.h"

class CTXDoc : public tx::ui::CDocument {
  public:
    // Re-initialises the document for File New and File Open: it has no
    // contents to drop, so only the default title comes back (the form then
    // replaces it). Always true.
    bool OnNewDocument();

    // Nothing to store and nothing to load. Never writes a file.
    void Serialize(QDataStream& archive);
};
