#include "entries/EntryList.h"

#include "entries/OpenForWriting.h"

#include <QFile>
#include <QStringDecoder>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

constexpr char CtrlZ = '\x1A';

QString decodeLine(const char *begin, const char *end)
{
    // Stateless with ConvertInitialBom: every line decodes alone and a BOM stays a character.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless |
                                                     QStringDecoder::Flag::ConvertInitialBom);
    QByteArrayView line(begin, end - begin);
    while (line.endsWith('\r'))
        line.chop(1); // the CR of a CR LF, and any before it, dropped without a copy
    if (!line.contains('\r'))
        return decoder.decode(line); // the common case, without a copy of a long line
    QByteArray kept = line.toByteArray();
    kept.replace('\r', QByteArrayView());
    return decoder.decode(kept);
}

} // namespace

QStringList ParseEntryList(const QByteArray &bytes)
{
    QStringList entries;
    const char *p = bytes.constBegin();
    const char *const end = bytes.constEnd();
    bool endOfFile = false;
    do {
        const char *const lineStart = p;
        while (p != end && *p != '\n' && *p != CtrlZ)
            ++p;
        const char *const lineEnd = p; // lone CRs in between are dropped by the decoding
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
        entries.append(decodeLine(lineStart, lineEnd));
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
    } else if (IsOpenForWriting(fd)) {
        ::close(fd);
        throw LoadError(IoCode::SharingViolation, path); // it may be half written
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
