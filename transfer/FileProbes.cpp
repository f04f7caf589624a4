#include "transfer/FileProbes.h"

#include "transfer/PathForm.h"

#include <QDateTime>
#include <QFile>
#include <QList>

#include <algorithm>
#include <chrono>
#include <dirent.h>
#include <sys/stat.h>

namespace
{

constexpr QChar Separator = u'/';
constexpr uint Star = '*';
constexpr uint AnyOne = '?';

// Windows-style name matching: "*" is any run, "?" exactly one character, everything else
// (including "[") stands for itself. Works on code points so that "?" takes one letter
// whatever its length in UTF-16 or UTF-8.
bool wildcardMatch(const QList<uint> &pattern, const QList<uint> &name)
{
    qsizetype p = 0, n = 0;
    qsizetype starP = -1, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == Star) {
            starP = p++;
            starN = n;
        } else if (p < pattern.size() && (pattern[p] == AnyOne || pattern[p] == name[n])) {
            ++p;
            ++n;
        } else if (starP >= 0) {
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == Star)
        ++p;
    return p == pattern.size();
}

// The encoded path of the first entry a search for path finds, as the file system spells
// it; empty when there is none.
QByteArray firstMatch(const QString &path)
{
    const PathForm form = FormOfPath(path);
    if (form == PathForm::Nothing || path.contains(QChar(u'\0')))
        return {};

    const qsizetype slash = path.lastIndexOf(Separator);
    const QString name = path.mid(slash + 1);
    if (form == PathForm::Name) {
        const QByteArray encoded = QFile::encodeName(path);
        struct stat st = {};
        return ::lstat(encoded.constData(), &st) == 0 ? encoded : QByteArray();
    }

    // Only the last component is a pattern; the folder part is taken as written.
    const QByteArray folder =
        slash < 0 ? QByteArray(".")
                  : QFile::encodeName(slash == 0 ? QString(Separator) : path.left(slash));
    DIR *dir = ::opendir(folder.constData());
    if (!dir)
        return {};
    const QList<uint> pattern = name.toUcs4();
    QByteArray found;
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArray entryName(entry->d_name);
        if (entryName == "." || entryName == "..")
            continue;
        if (wildcardMatch(pattern, QFile::decodeName(entryName).toUcs4())) {
            // Keep the raw bytes: a name that is not valid UTF-8 must still be stat-able.
            found = (slash < 0 ? QByteArray() : folder + (slash == 0 ? "" : "/")) + entryName;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

DosStampValue stampOf(const QString &path, int offsetSeconds)
{
    const std::optional<std::int64_t> time = LastWriteTime(path);
    return time ? PackDosStamp(*time, offsetSeconds) : 0;
}

// The two-second slot of local time that seconds falls in, less a constant that only the
// offset decides: halves rounded down, without adding the offset, which could overflow.
std::int64_t slotOf(std::int64_t seconds, int offsetSeconds)
{
    return (seconds >> 1) + (((seconds & 1) + (offsetSeconds & 1)) >> 1);
}

} // namespace

DosStampValue PackDosStamp(std::int64_t utcSeconds, int offsetSeconds)
{
    using namespace std::chrono;
    constexpr std::int64_t first =
        sys_seconds(sys_days(year(1980) / January / 1)).time_since_epoch().count();
    constexpr std::int64_t last =
        sys_seconds(sys_days(year(2107) / December / 31) + hours(23) + minutes(59) + seconds(58))
            .time_since_epoch()
            .count();

    // Clamp in UTC first so that adding the offset cannot overflow.
    const std::int64_t local = std::clamp(
        std::clamp(utcSeconds, first - 86400, last + 86400) + offsetSeconds, first, last);
    const std::int64_t daySeconds = local % 86400;
    const year_month_day date{sys_days(days(local / 86400))};

    return DosStampValue(int(date.year()) - 1980) << 25 |
           DosStampValue(unsigned(date.month())) << 21 | DosStampValue(unsigned(date.day())) << 16 |
           DosStampValue(daySeconds / 3600) << 11 | DosStampValue(daySeconds / 60 % 60) << 5 |
           DosStampValue(daySeconds % 60 / 2);
}

bool IsTimeNotOlder(std::int64_t a, std::int64_t b, int offsetSeconds)
{
    // The stamps count two-second slots from the first day of 1980, an even number of seconds
    // after the epoch, so within their range the slots keep their order.
    return slotOf(a, offsetSeconds) >= slotOf(b, offsetSeconds);
}

std::optional<std::int64_t> LastWriteTime(const QString &path)
{
    const QByteArray match = firstMatch(path);
    if (match.isEmpty())
        return std::nullopt;
    struct stat st = {};
    // A link counts with its target's time; a dangling one with its own.
    if (::stat(match.constData(), &st) != 0 && ::lstat(match.constData(), &st) != 0)
        return std::nullopt;
    return st.st_mtim.tv_sec;
}

int CurrentUtcOffset()
{
    return QDateTime::currentDateTime().offsetFromUtc();
}

bool FileFound(const QString &path)
{
    return !firstMatch(path).isEmpty();
}

DosStampValue DosStamp(const QString &path)
{
    return stampOf(path, CurrentUtcOffset());
}

DosStampValue DosStamp(const QString &path, int offsetSeconds)
{
    return stampOf(path, offsetSeconds);
}

bool IsNotOlder(const QString &a, const QString &b)
{
    const std::optional<std::int64_t> timeA = LastWriteTime(a);
    const std::optional<std::int64_t> timeB = LastWriteTime(b);
    // Nothing found counts as older than anything.
    if (!timeA || !timeB)
        return !timeB;
    // One offset for both, so that a daylight-saving change cannot reorder the two.
    return IsTimeNotOlder(*timeA, *timeB, CurrentUtcOffset());
}
