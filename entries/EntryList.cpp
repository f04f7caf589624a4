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

// Windows-1250 from 0x80 on, the code page of Polish lists written on the older platform;
// 0 where it defines no character. A table of our own: which named decoders Qt has depends
// on how it was built.
constexpr char16_t Windows1250[128] = {
    0x20AC, 0,      0x201A, 0,      0x201E, 0x2026, 0x2020, 0x2021, // 0x80
    0,      0x2030, 0x0160, 0x2039, 0x015A, 0x0164, 0x017D, 0x0179, //
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, // 0x90
    0,      0x2122, 0x0161, 0x203A, 0x015B, 0x0165, 0x017E, 0x017A, //
    0x00A0, 0x02C7, 0x02D8, 0x0141, 0x00A4, 0x0104, 0x00A6, 0x00A7, // 0xA0
    0x00A8, 0x00A9, 0x015E, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x017B, //
    0x00B0, 0x00B1, 0x02DB, 0x0142, 0x00B4, 0x00B5, 0x00B6, 0x00B7, // 0xB0
    0x00B8, 0x0105, 0x015F, 0x00BB, 0x013D, 0x02DD, 0x013E, 0x017C, //
    0x0154, 0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0139, 0x0106, 0x00C7, // 0xC0
    0x010C, 0x00C9, 0x0118, 0x00CB, 0x011A, 0x00CD, 0x00CE, 0x010E, //
    0x0110, 0x0143, 0x0147, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x00D7, // 0xD0
    0x0158, 0x016E, 0x00DA, 0x0170, 0x00DC, 0x00DD, 0x0162, 0x00DF, //
    0x0155, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x013A, 0x0107, 0x00E7, // 0xE0
    0x010D, 0x00E9, 0x0119, 0x00EB, 0x011B, 0x00ED, 0x00EE, 0x010F, //
    0x0111, 0x0144, 0x0148, 0x00F3, 0x00F4, 0x0151, 0x00F6, 0x00F7, // 0xF0
    0x0159, 0x016F, 0x00FA, 0x0171, 0x00FC, 0x00FD, 0x0163, 0x02D9, //
};

// A byte the code page leaves undefined stands as a lone low surrogate, U+DC00 plus the
// byte: no valid UTF-8 gives one, so the entry can be told to name nothing.
constexpr char16_t UndefinedBase = 0xDC00;

// A lone one: the low half of a surrogate pair is part of a character.
bool isUndefinedByte(const QString &entry, qsizetype i)
{
    const char16_t c = entry.at(i).unicode();
    return c >= UndefinedBase + 0x80 && c <= UndefinedBase + 0xFF &&
           (i == 0 || !entry.at(i - 1).isHighSurrogate());
}

QString decodeWindows1250(QByteArrayView bytes)
{
    QString text(bytes.size(), Qt::Uninitialized);
    QChar *out = text.data();
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            *out++ = QChar(byte); // NUL included
            continue;
        }
        const char16_t mapped = Windows1250[byte - 0x80];
        *out++ = QChar(mapped != 0 ? mapped : char16_t(UndefinedBase + byte));
    }
    return text;
}

QString decodeLine(const char *begin, const char *end)
{
    // Stateless with ConvertInitialBom: every line decodes alone and a BOM stays a character.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless |
                                                     QStringDecoder::Flag::ConvertInitialBom);
    QByteArrayView line(begin, end - begin);
    while (line.endsWith('\r'))
        line.chop(1); // the CR of a CR LF, and any before it, dropped without a copy
    // Never a replacement character inside a path: a line that is not UTF-8 is Windows-1250.
    if (!line.contains('\r')) {
        QString text = decoder.decode(line); // the common case, without a copy of a long line
        return decoder.hasError() ? decodeWindows1250(line) : text;
    }
    QByteArray kept = line.toByteArray();
    kept.replace('\r', QByteArrayView());
    QString text = decoder.decode(kept);
    return decoder.hasError() ? decodeWindows1250(kept) : text;
}

} // namespace

bool NamesNothing(const QString &entry)
{
    for (qsizetype i = 0; i < entry.size(); ++i) {
        if (isUndefinedByte(entry, i))
            return true;
    }
    return false;
}

QString ShownEntry(const QString &entry)
{
    if (!NamesNothing(entry))
        return entry;
    QString shown = entry;
    for (qsizetype i = 0; i < shown.size(); ++i) {
        if (isUndefinedByte(entry, i))
            shown[i] = QChar::ReplacementCharacter;
    }
    return shown;
}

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

QByteArray ReadEntryListBytes(const QString &path)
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
    return bytes;
}

QStringList LoadEntryList(const QString &path)
{
    return ParseEntryList(ReadEntryListBytes(path));
}
