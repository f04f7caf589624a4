#pragma once

#include <QString>

#include <optional>
#include <stdexcept>

// The classic input/output error codes that the list's read errors are reported with. Only
// these errno values have one; every other errno is reported as itself.
enum class IoCode {
    FileNotFound = 2,      // ENOENT in a folder that exists
    PathNotFound = 3,      // ENOENT for a missing folder, ENOTDIR
    TooManyOpenFiles = 4,  // EMFILE, ENFILE
    AccessDenied = 5,      // EACCES, EPERM, EISDIR, and anything that is no regular file
    SharingViolation = 32, // the list is held open for writing
    DiskFull = 101,        // ENOSPC
};

// A failure to open or read the list: either a classic code or an errno without one, and
// the message the error box shows.
class LoadError : public std::runtime_error
{
public:
    LoadError(IoCode code, const QString &path);

    // The classic code when err has one, otherwise err itself.
    static LoadError fromErrno(int err, const QString &path);

    // Empty for an errno without a classic code.
    std::optional<IoCode> code() const { return m_code; }
    // The errno seen; 0 when the failure was no system call's.
    int errorNumber() const { return m_errno; }
    QString message() const { return m_message; }

private:
    LoadError(std::optional<IoCode> code, int err, const QString &message);

    std::optional<IoCode> m_code;
    int m_errno;
    QString m_message;
};
