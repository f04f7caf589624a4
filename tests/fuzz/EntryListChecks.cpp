/*
 * Holds the list parser and the path mapping to their rules for any bytes and returns the first
 * breach as text. CheckEntryList sets the parsed entries against the lines that referenceLines
 * cuts from the same bytes; a UTF-8 line must come back byte for byte, and another goes to
 * checkWindows1250. The byte maps passed there live for one input, so its lines are also compared
 * with each other. Once all entries pass, checkMapping tests each under two working folders and
 * two path styles.
 */
#include "tests/fuzz/EntryListChecks.h"

#include "entries/EntryList.h"
#include "entries/EntryMapping.h"

#include <QFile>
#include <QHash>
#include <QStringDecoder>

namespace
{

constexpr char CtrlZ = '\x1A';

// The line rules once more, written line first instead of byte by byte, so that the loader
// is compared with a second reading of the same rules.
QList<QByteArray> referenceLines(const QByteArray &bytes)
{
    QList<QByteArray> lines;
    qsizetype start = 0;
    for (;;) {
        const qsizetype lf = bytes.indexOf('\n', start);
        const QByteArray raw = lf < 0 ? bytes.mid(start) : bytes.mid(start, lf - start);
        // A final LF opens no further line: "a\n" gives one line, "a\n\n" gives "a" and an empty
        // one. Empty input counts as a last line too, so the result holds at least one line.
        const bool lastLine = lf < 0 || lf + 1 == bytes.size();
        const qsizetype cut = raw.indexOf(CtrlZ);
        if (cut == 0 && !lines.isEmpty())
            break; // Ctrl-Z opening a later line ends the file; the first line is always read
        QByteArray text = cut < 0 ? raw : raw.left(cut);
        // CRs go only after the search for Ctrl-Z, so a later line of CR, Ctrl-Z and text has its
        // cut at 1, not 0: it gives an empty line and does not end the file by itself.
        text.replace('\r', QByteArray());
        lines.append(text);
        // One Ctrl-Z inside a line drops only the rest of that line; a second one in it ends the
        // file. From "a^Zb\nc" both "a" and "c" are read, from "a^Zb^Z\nc" only "a".
        if (cut == 0 || (cut > 0 && raw.indexOf(CtrlZ, cut + 1) > 0) || lastLine)
            break;
        start = lf + 1;
    }
    return lines;
}

bool validUtf8(const QByteArray &line)
{
    // Stateless makes a sequence cut short at the end of the line an error instead of a state kept
    // for more input.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless |
                                                     QStringDecoder::Flag::ConvertInitialBom);
    const QString text = decoder.decode(line); // decodes only once taken as a string
    return !decoder.hasError();
}

bool undefinedIn1250(unsigned char byte)
{
    return byte == 0x81 || byte == 0x83 || byte == 0x88 || byte == 0x90 || byte == 0x98;
}

// A line that is not UTF-8 reads as Windows-1250: one character for each byte, ASCII as
// itself, the Polish letters where that code page has them, the five undefined bytes as
// something that names nothing, and never U+FFFD. Across one input, a byte always gives the
// same character and two bytes never give one.
QString checkWindows1250(const QByteArray &line, const QString &entry,
                         QHash<unsigned char, QChar> &seen, QHash<QChar, unsigned char> &seenBack)
{
    static const QHash<unsigned char, QChar> polish = {
        {0xA5, u'Ą'}, {0xC6, u'Ć'}, {0xCA, u'Ę'}, {0xA3, u'Ł'}, {0xD1, u'Ń'}, {0xD3, u'Ó'},
        {0x8C, u'Ś'}, {0x8F, u'Ź'}, {0xAF, u'Ż'}, {0xB9, u'ą'}, {0xE6, u'ć'}, {0xEA, u'ę'},
        {0xB3, u'ł'}, {0xF1, u'ń'}, {0xF3, u'ó'}, {0x9C, u'ś'}, {0x9F, u'ź'}, {0xBF, u'ż'}};
    // The loop reads entry at the index of each byte, so the lengths must agree first.
    if (entry.size() != line.size())
        return QStringLiteral("%1 characters from %2 bytes").arg(entry.size()).arg(line.size());
    bool undefined = false;
    const QString shownEntry = ShownEntry(entry);
    for (qsizetype i = 0; i < line.size(); ++i) {
        const auto byte = static_cast<unsigned char>(line.at(i));
        const QChar c = entry.at(i);
        if (byte < 0x80 && c.unicode() != byte)
            return QStringLiteral("ASCII byte %1 changed").arg(byte);
        if (c == QChar::ReplacementCharacter)
            return QStringLiteral("byte %1 became U+FFFD").arg(byte);
        if (undefinedIn1250(byte)) {
            undefined = true;
            if (shownEntry.at(i) != QChar::ReplacementCharacter)
                return QStringLiteral("undefined byte %1 is not shown as U+FFFD").arg(byte);
            continue;
        }
        if (shownEntry.at(i) != c)
            return QStringLiteral("byte %1 is not shown as read").arg(byte);
        if (polish.contains(byte) && polish.value(byte) != c)
            return QStringLiteral("byte %1 is not its Polish letter").arg(byte);
        // A pair not met before passes, since value() then returns the default it was given. Had
        // 0x84 given some character and 0x93 later the same one, seenBack would return 0x84 and
        // the check would fail.
        if (seen.value(byte, c) != c || seenBack.value(c, byte) != byte)
            return QStringLiteral("byte %1 does not map one to one").arg(byte);
        seen.insert(byte, c);
        seenBack.insert(c, byte);
    }
    // This holds both ways: one undefined byte makes the whole entry name nothing, and without one
    // it must name something.
    if (NamesNothing(entry) != undefined)
        return QStringLiteral("names nothing is %1").arg(NamesNothing(entry));
    return QString();
}

// Control characters become hex, so that a failure prints on one line: a tab between a and b gives
// "a\x09b", quotes included.
QString shown(const QString &text)
{
    QString out;
    for (const QChar c : text) {
        if (c.unicode() < 32 || c.unicode() == 127)
            out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return u'"' + out + u'"';
}

// Tests the result by its properties instead of working out the mapping a second time. Together
// they leave one answer: only one start of the name and one end of the source can pass.
QString checkMapping(const QString &line, const QString &workDir, const PathStyle &style,
                     const char *styleName)
{
    const auto fail = [&](const char *what) {
        return QStringLiteral("%1 mapping of %2 in %3: %4")
            .arg(QLatin1String(styleName), shown(line), shown(workDir), QLatin1String(what));
    };
    // The name below is a view into paths.container, so paths must stay unchanged until the
    // return.
    const EntryPaths paths = MapEntry(line, workDir, style);
    // The length test keeps at() within the text. A separator with nothing after it passes and
    // leaves an empty name.
    if (!paths.container.startsWith(workDir) || paths.container.size() <= workDir.size() ||
        paths.container.at(workDir.size()) != style.separator)
        return fail("container path does not start with the working folder and a separator");
    // Views, not copies: allocations are what the sanitizers make slow.
    const QStringView name = QStringView(paths.container).sliced(workDir.size() + 1);
    if (paths.source.contains(style.divider))
        return fail("source path holds the divider");
    if (!line.startsWith(paths.source))
        return fail("source path is not the start of the line");

    const qsizetype divider = line.indexOf(style.divider);
    if (divider < 0) {
        if (paths.source != line)
            return fail("without a divider the source path is not the whole line");
        if (!line.endsWith(name))
            return fail("without a divider the copy's name is not the end of the line");
        for (const QChar c : name) {
            if (style.folderEnds.contains(c))
                return fail("without a divider the copy's name holds a folder end");
        }
        // With a line of 10 characters and a name of 4, before is 5, the character just ahead of
        // the name. It is -1 when the name is the whole line.
        const qsizetype before = line.size() - name.size() - 1;
        if (before >= 0 && !style.folderEnds.contains(line.at(before)))
            return fail("the copy's name does not start after a folder end");
    } else {
        if (name != QStringView(line).sliced(divider + 1))
            return fail("the copy's name is not all that follows the first divider");
        if (!paths.source.isEmpty() && paths.source.back().unicode() <= 32)
            return fail("source path ends in a blank or control character");
        // With the divider at 5 and a source of 3 characters, those at 3 and 4 are checked.
        // Leading blanks stay, as the source must be the start of the line.
        for (qsizetype i = paths.source.size(); i < divider; ++i) {
            if (line.at(i).unicode() > 32)
                return fail("more than blanks and control characters dropped before the divider");
        }
    }
    return QString();
}

} // namespace

QString CheckEntryList(const QByteArray &bytes, const QString &listFile)
{
    const QStringList entries = ParseEntryList(bytes);
    // Empty input must give one entry as well; entries.constFirst() below needs it.
    if (entries.isEmpty())
        return QStringLiteral("no entry at all");

    const QList<QByteArray> expected = referenceLines(bytes);
    if (entries.size() != expected.size())
        return QStringLiteral("%1 entries, the line rules give %2")
            .arg(entries.size())
            .arg(expected.size());
    QHash<unsigned char, QChar> seen;
    QHash<QChar, unsigned char> seenBack;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const QString &entry = entries.at(i);
        if (entry.contains(u'\r') || entry.contains(u'\n'))
            return QStringLiteral("entry %1 holds CR or LF: %2").arg(i + 1).arg(shown(entry));
        if (entry.contains(QChar(CtrlZ)))
            return QStringLiteral("entry %1 holds Ctrl-Z: %2").arg(i + 1).arg(shown(entry));
        if (validUtf8(expected.at(i))) {
            // Valid UTF-8 comes through byte for byte, NUL and BOM included.
            if (entry.toUtf8() != expected.at(i))
                return QStringLiteral("entry %1 does not give its bytes back").arg(i + 1);
            if (NamesNothing(entry) || ShownEntry(entry) != entry)
                return QStringLiteral("UTF-8 entry %1 names nothing").arg(i + 1);
        } else {
            const QString failure = checkWindows1250(expected.at(i), entry, seen, seenBack);
            if (!failure.isEmpty())
                return QStringLiteral("entry %1, %2: %3").arg(i + 1).arg(shown(entry), failure);
        }
    }

    if (!listFile.isEmpty()) {
        QFile file(listFile);
        // Truncating matters because the fuzz target passes the same path for many inputs; flush
        // brings a failed write to light before the list is loaded.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            file.write(bytes) != bytes.size() || !file.flush())
            return QStringLiteral("cannot write %1").arg(listFile);
        file.close();
        try {
            if (LoadEntryList(listFile) != entries)
                return QStringLiteral("the file gives other entries than its bytes");
        } catch (const LoadError &error) {
            return QStringLiteral("loading the file failed: %1").arg(error.message());
        }
    }

    // The start of the first entry stands in for an arbitrary working folder; kept short so
    // that a long line does not make every container path long.
    const QString oddFolder = entries.constFirst().left(64);
    // The odd folder may be empty, hold a divider or end in a separator, so checkMapping counts
    // from the folder's length and does not search for its end.
    for (const QString &entry : entries) {
        for (const QString &failure :
             {checkMapping(entry, QStringLiteral("D:\\Zapas"), PathStyle::Windows, "Windows"),
              checkMapping(entry, oddFolder, PathStyle::Windows, "Windows"),
              checkMapping(entry, QStringLiteral("/srv/zapas"), PathStyle::Posix, "Posix"),
              checkMapping(entry, oddFolder, PathStyle::Posix, "Posix")}) {
            if (!failure.isEmpty())
                return failure;
        }
    }
    return QString();
}
