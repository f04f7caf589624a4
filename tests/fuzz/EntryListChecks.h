#pragma once

#include <QByteArray>
#include <QString>

// Loads bytes as a list (from memory, and from a real file when listFile is not empty), maps
// every entry in both path styles and checks what must hold for any input whatsoever.
// Returns an empty text when all holds, otherwise what failed.
QString CheckEntryList(const QByteArray &bytes, const QString &listFile = QString());
