/*
 * Restores the default title on a reset; Serialize leaves its archive untouched.
 */
#include "shell/app/CTXDoc.h"

bool CTXDoc::OnNewDocument() {
    SetTitle(QStringLiteral("Untitled"));
    return true;
}

void CTXDoc::Serialize(QDataStream& /*archive*/) {}
