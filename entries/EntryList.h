#pragma once

#include <QString>
#include <QStringList>

#include <stdexcept>

// A failure to open or read the list, carrying the classic input/output error code
// and the message the error box shows.
class LoadError : public std::runtime_error
{
public:
    LoadError(int code, const QString &message);

    int code() const { return m_code; }
    QString message() const { return m_message; }

    // Code and message for an errno value seen while opening or reading path.
    static LoadError fromErrno(int err, const QString &path);

private:
    int m_code;
    QString m_message;
};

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

// Reads the list file at path afresh. Throws LoadError when it cannot be opened or read.
QStringList LoadEntryList(const QString &path);
