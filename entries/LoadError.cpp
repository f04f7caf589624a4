/*
 * Turns an errno, or a classic code given directly, into an exception that carries the code, the
 * errno and the text to show. Both ways take a classic code's text from one function, so it reads
 * alike however it arose.
 */
#include "entries/LoadError.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <sys/stat.h>

namespace
{

QString messageFor(IoCode code, const QString &path)
{
    switch (code) {
    case IoCode::FileNotFound:
        return QStringLiteral("The specified file was not found");
    case IoCode::PathNotFound:
        return QStringLiteral("Invalid file name - %1").arg(path);
    case IoCode::TooManyOpenFiles:
        return QStringLiteral("Too many open files");
    case IoCode::AccessDenied:
        return QStringLiteral("File access denied");
    case IoCode::DiskFull:
        return QStringLiteral("Disk full");
    // Has no wording of its own and leaves the switch for the numbered text, "I/O error 32".
    case IoCode::SharingViolation:
        break;
    }
    return QStringLiteral("I/O error %1").arg(int(code));
}

// ENOENT means either the file or one of its folders is missing; the two get different codes.
bool parentFolderExists(const QString &path)
{
    struct stat st {
    };
    // For a bare "list.txt" the path is ".", so the current directory is looked at.
    const QByteArray parent = QFile::encodeName(QFileInfo(path).path());
    return ::stat(parent.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<IoCode> codeForErrno(int err, const QString &path)
{
    switch (err) {
    case ENOENT:
        // Looked up now, after the failed call, so a folder removed in between gives PathNotFound.
        return parentFolderExists(path) ? IoCode::FileNotFound : IoCode::PathNotFound;
    case ENOTDIR:
        return IoCode::PathNotFound;
    case EMFILE:
    case ENFILE:
        return IoCode::TooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EISDIR:
        return IoCode::AccessDenied;
    case ENOSPC:
        return IoCode::DiskFull;
    default:
        return std::nullopt;
    }
}

} // namespace

LoadError::LoadError(std::optional<IoCode> code, int err, const QString &message)
    : std::runtime_error(message.toStdString()), m_code(code), m_errno(err), m_message(message)
{
}

LoadError::LoadError(IoCode code, const QString &path) : LoadError(code, 0, messageFor(code, path))
{
}

LoadError LoadError::fromErrno(int err, const QString &path)
{
    if (const std::optional<IoCode> code = codeForErrno(err, path))
        return LoadError(*code, err, messageFor(*code, path));
    // The number shown is the errno: EIO gives "I/O error 5", and only the empty code tells it
    // from AccessDenied, which is also 5.
    return LoadError(std::nullopt, err, QStringLiteral("I/O error %1").arg(err));
}
