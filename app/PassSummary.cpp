/*
 * Turns pass counts and byte progress into the window's Polish texts. A CommandSummary joins
 * warning() and counts(), in shown() for the screen and in spoken() for a screen reader.
 * SpokenForm finds the pieces by the same two separator constants that joined them, spaces
 * included, so a text joined in another way passes through it unchanged.
 */
#include "app/PassSummary.h"

#include <QLocale>
#include <QStringList>

#include <cmath>

namespace
{

const QString Separator = QStringLiteral(" · ");
const QString PassSeparator = QStringLiteral(" — ");

// The copied count is there even at 0, the others at 0 only with zerosToo. Without it, 5 copied
// and 2 missing give "skopiowano 5 · brak 2".
QString countsOf(const PassCounts &counts, bool zerosToo)
{
    QStringList parts{QStringLiteral("skopiowano ") + PolishCount(counts.copied)};
    const std::pair<const char *, qint64> others[] = {{"nie skopiowano ", counts.notCopied},
                                                      {"brak ", counts.missing},
                                                      {"starsze ", counts.older}};
    for (const auto &[name, count] : others) {
        if (zerosToo || count > 0)
            parts << QString::fromUtf8(name) + PolishCount(count);
    }
    return parts.join(Separator);
}

// Bytes in the unit that suits whole, with one decimal (a comma) above the byte.
QString inUnit(qint64 bytes, int unit)
{
    if (unit == 0)
        return PolishCount(bytes);
    return QLocale(QLocale::Polish).toString(double(bytes) / std::pow(1024.0, unit), 'f', 1);
}

// Steps up at each power of 1024: 1023 gives 0, 1024 gives 1. It ends at 4, the last unit name
// ByteProgressText has.
int unitFor(qint64 bytes)
{
    int unit = 0;
    while (unit < 4 && bytes >= qint64(1) << (10 * (unit + 1)))
        ++unit;
    return unit;
}

// Minutes round up: 61 s is "2 min" and 3541 s is "1 godz. 0 min". Below a minute, 0 still reads
// "1 s".
QString timeLeft(qint64 seconds)
{
    if (seconds < 60)
        return QStringLiteral("%1 s").arg(qMax<qint64>(seconds, 1));
    const qint64 minutes = (seconds + 59) / 60;
    if (minutes < 60)
        return QStringLiteral("%1 min").arg(minutes);
    return QStringLiteral("%1 godz. %2 min").arg(minutes / 60).arg(minutes % 60);
}

} // namespace

QString CommandSummary::warning() const
{
    // The backup is the first pass: a file it could not copy is not backed up, whatever the
    // restore did after it.
    if (synchronisation && !passes.isEmpty() && passes.constFirst().anyFailed())
        return QStringLiteral("Kopia do kontenera niepełna!");
    return QString();
}

QString CommandSummary::counts() const
{
    QStringList parts;
    if (stopped)
        parts << QStringLiteral("zatrzymano");
    if (!synchronisation) {
        if (!passes.isEmpty())
            parts << countsOf(passes.constFirst(), true);
        return parts.join(Separator);
    }
    // Two passes' counts keep to the bar's width: only the kinds that occurred, beside the
    // copied ones.
    const char *const names[] = {"do kontenera: ", "z kontenera: "};
    QStringList passTexts;
    // Names exist for two passes only, which bounds the loop; if just the first ran, it stands
    // alone.
    for (qsizetype i = 0; i < passes.size() && i < 2; ++i)
        passTexts << QString::fromUtf8(names[i]) + countsOf(passes.at(i), false);
    if (!passTexts.isEmpty())
        parts << passTexts.join(PassSeparator);
    return parts.join(Separator);
}

QString CommandSummary::shown() const
{
    const QString first = warning();
    return first.isEmpty() ? counts() : first + u' ' + counts();
}

QString CommandSummary::spoken(const QString &heading) const
{
    QStringList parts{warning(), heading, counts()};
    // An empty warning or heading would otherwise leave a stray space in the join.
    parts.removeAll(QString());
    return SpokenForm(parts.join(u' '));
}

QString SpokenForm(QString text)
{
    return text.replace(Separator, QStringLiteral(", "))
        .replace(PassSeparator, QStringLiteral("; "));
}

QString PolishCount(qint64 count)
{
    // Qt's Polish locale groups from five digits on as well, but leaves a million as
    // "1000 000".
    QString digits = QString::number(count < 0 ? -count : count);
    // Works from the right, so that an insertion does not shift the places still to come: 1234567
    // becomes "1234 567", then "1 234 567". The sign is added afterwards, outside the grouping.
    if (digits.size() >= 5) {
        for (qsizetype at = digits.size() - 3; at > 0; at -= 3)
            digits.insert(at, QChar(0x00A0));
    }
    return count < 0 ? u'-' + digits : digits;
}

QString ByteProgressText(const ByteProgress &progress)
{
    const bool known = progress.total >= 0;
    // Both numbers take the total's unit, so 512 MiB of 5 GiB reads "0,5 z 5,0 GiB". A negative
    // total means unknown, and the unit then follows the bytes done.
    const int unit = unitFor(known ? progress.total : progress.done);
    const QString unitName =
        QStringList{QStringLiteral("B"), QStringLiteral("KiB"), QStringLiteral("MiB"),
                    QStringLiteral("GiB"), QStringLiteral("TiB")}
            .at(unit);
    QString text = inUnit(progress.done, unit);
    if (known)
        text += QStringLiteral(" z ") + inUnit(progress.total, unit);
    text += u' ' + unitName;
    if (known && progress.secondsLeft >= 0)
        text += Separator + QStringLiteral("zostało ok. ") + timeLeft(progress.secondsLeft);
    return text;
}
