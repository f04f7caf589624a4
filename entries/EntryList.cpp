#include "entries/EntryList.h"

#include <QFileInfo>
#include <QStringDecoder>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

constexpr char CtrlZ = '\x1A';

QString messageFor(int code, const QString &path)
{
    switch (code) {
    case 2:
        return QStringLiteral("The specified file was not found");
    case 3:
        return QStringLiteral("Invalid file name - %1").arg(path);
    case 4:
        return QStringLiteral("Too many open files");
    case 5:
        return QStringLiteral("File access denied");
    case 100:
        return QStringLiteral("Read beyond end of file");
    case 101:
        return QStringLiteral("Disk full");
    case 106:
        return QStringLiteral("Invalid numeric input");
    default:
        return QStringLiteral("I/O error %1").arg(code);
    }
}

// ENOENT means either the file or one of its folders is missing; the two get different codes.
bool parentFolderExists(const QString &path)
{
    struct stat st {
    };
    const QByteArray parent = QFile::encodeName(QFileInfo(path).path());
    return ::stat(parent.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

int codeForErrno(int err, const QString &path)
{
    switch (err) {
    case ENOENT:
        return parentFolderExists(path) ? 2 : 3;
    case ENOTDIR:
        return 3;
    case EMFILE:
    case ENFILE:
        return 4;
    case EACCES:
    case EPERM:
    case EISDIR:
        return 5;
    case ENOSPC:
        return 101;
    default:
        return err;
    }
}

QString decodeLine(const char *begin, const char *end)
{
    // Stateless with ConvertInitialBom: every line decodes alone and a BOM stays a character.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless |
                                                     QStringDecoder::Flag::ConvertInitialBom);
    return decoder.decode(QByteArrayView(begin, end - begin));
}

} // namespace

LoadError::LoadError(int code, const QString &message)
    : std::runtime_error(message.toStdString()), m_code(code), m_message(message)
{
}

LoadError LoadError::fromErrno(int err, const QString &path)
{
    const int code = codeForErrno(err, path);
    return LoadError(code, messageFor(code, path));
}

QStringList ParseEntryList(const QByteArray &bytes)
{
    QStringList entries;
    const char *p = bytes.constBegin();
    const char *const end = bytes.constEnd();
    QByteArray line;
    bool endOfFile = false;
    do {
        line.clear();
        const char *const lineStart = p;
        while (p != end && *p != '\n' && *p != CtrlZ) {
            if (*p != '\r')
                line.append(*p);
            ++p;
        }
        if (p != end && *p == CtrlZ && p == lineStart) {
            endOfFile = true; // Ctrl-Z at a line start ends the file, also on the first line
        } else if (p != end && *p == CtrlZ) {
            // The entry stops here; the rest of the line is skipped, unless it holds a
            // second Ctrl-Z, which ends the file.
            ++p;
            while (p != end && *p != '\n' && *p != CtrlZ)
                ++p;
            if (p != end && *p == CtrlZ)
                endOfFile = true;
        }
        if (p != end && *p == '\n')
            ++p;
        entries.append(decodeLine(line.constBegin(), line.constEnd()));
        if (p == end || *p == CtrlZ)
            endOfFile = true;
    } while (!endOfFile);
    return entries;
}

QStringList LoadEntryList(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    // Looked at before the open, so that a named pipe without a writer is never waited on
    // and a device is never opened, with whatever its open would do.
    struct stat st {
    };
    if (::stat(name.constData(), &st) != 0)
        throw LoadError::fromErrno(errno, path);
    if (!S_ISREG(st.st_mode))
        throw LoadError::fromErrno(EISDIR, path); // a folder, pipe, device or socket is no list
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        throw LoadError::fromErrno(errno, path);

    QByteArray bytes;
    int failure = 0;
    if (::fstat(fd, &st) != 0) {
        failure = errno;
    } else if (!S_ISREG(st.st_mode)) {
        failure = EISDIR; // replaced between the look and the open
    } else {
        // Room for what the file holds now, so that a large list is not copied as it grows.
        bytes.reserve(qsizetype(st.st_size) + 1);
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0) {
                bytes.append(buffer, n);
            } else if (n == 0) {
                break;
            } else if (errno != EINTR) {
                failure = errno;
                break;
            }
        }
    }
    ::close(fd);
    if (failure != 0)
        throw LoadError::fromErrno(failure, path);
    return ParseEntryList(bytes);
}
