#pragma once

#include "entries/LoadError.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

// Splits the bytes of a list file into its entries: LF or CR LF ends a line, a lone CR is
// dropped, Ctrl-Z ends the file at a line start and cuts the entry inside a line. Each
// line is decoded as UTF-8, and a line that is not valid UTF-8 as Windows-1250; a
// byte-order mark is kept. At least one entry comes out.
QStringList ParseEntryList(const QByteArray &bytes);

// True when the entry's line holds a byte that Windows-1250 leaves undefined (0x81, 0x83,
// 0x88, 0x90, 0x98): it names no file, and nothing is looked up for it.
bool NamesNothing(const QString &entry);

// The entry as the window shows it: each undefined byte as U+FFFD.
QString ShownEntry(const QString &entry);

// The bytes of the list file at path, read afresh. Throws LoadError when it cannot be opened
// or read, or when it is open for writing (IoCode::SharingViolation) where that can be told.
QByteArray ReadEntryListBytes(const QString &path);

// ParseEntryList of ReadEntryListBytes.
QStringList LoadEntryList(const QString &path);
