#pragma once

#include "entries/LoadError.h"

#include <QString>
#include <QStringList>

// Splits the bytes of a list file into its entries: LF or CR LF ends a line, a lone CR is
// dropped, Ctrl-Z ends the file at a line start and cuts the entry inside a line. Each
// line is decoded as UTF-8; a byte-order mark is kept. At least one entry comes out.
QStringList ParseEntryList(const QByteArray &bytes);

// Reads the list file at path afresh. Throws LoadError when it cannot be opened or read, or
// when it is open for writing (IoCode::SharingViolation) where that can be told.
QStringList LoadEntryList(const QString &path);
