#pragma once

#include <QString>

#include <cstdint>

// A last-write time as a packed local date and time of two-second resolution:
// year-1980 in bits 31-25, month 24-21, day 20-16, hours 15-11, minutes 10-5, seconds/2 4-0.
// Packed this way, a later time is a larger number.
using DosStampValue = std::uint32_t;

// Packs seconds since the epoch (UTC), shifted by offsetSeconds to local time, dropping
// everything below two seconds; times outside 1980-2107 are clamped to that range.
DosStampValue PackDosStamp(std::int64_t utcSeconds, int offsetSeconds);

// The system's UTC offset now, in seconds, as the stamps below apply it.
int CurrentUtcOffset();

// True when something exists under path: a file, a folder or a dangling link. A path
// ending in the separator matches nothing; "*" and "?" in the last component are wildcards.
bool FileFound(const QString &path);

// The stamp of the first entry found for path, under the system's current UTC offset.
// Only meaningful when FileFound(path).
DosStampValue DosStamp(const QString &path);
// The same under a given UTC offset, so that several stamps can share one.
DosStampValue DosStamp(const QString &path, int offsetSeconds);

// True when the stamp of a is equal to or later than that of b.
bool IsNotOlder(const QString &a, const QString &b);
