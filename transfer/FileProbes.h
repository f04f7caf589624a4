#pragma once

#include <QString>

#include <cstdint>
#include <optional>

// A last-write time as a packed local date and time of two-second resolution:
// year-1980 in bits 31-25, month 24-21, day 20-16, hours 15-11, minutes 10-5, seconds/2 4-0.
// Packed this way, a later time is a larger number.
using DosStampValue = std::uint32_t;

// Packs seconds since the epoch (UTC), shifted by offsetSeconds to local time, dropping
// everything below two seconds; times outside 1980-2107 are clamped to that range.
DosStampValue PackDosStamp(std::int64_t utcSeconds, int offsetSeconds);

// The system's UTC offset now, in seconds, as the stamps below apply it.
int CurrentUtcOffset();

// True when a file last written at a (seconds since the epoch, UTC) counts as not older than
// one last written at b, under one UTC offset: their two-second slots of local time compare,
// so that differences within one slot are ignored. Inside the range of the stamps this is the
// order of their DosStamp values; outside it the stamps would clamp and tie, and the real times
// still decide. Every age rule asks this.
bool IsTimeNotOlder(std::int64_t a, std::int64_t b, int offsetSeconds);

// The last-write time, in seconds since the epoch, of the first entry found for path: a link
// counts with its target's time, a dangling one with its own. Nothing when nothing is found.
std::optional<std::int64_t> LastWriteTime(const QString &path);

// True when something exists under path: a file, a folder or a dangling link. A path
// ending in the separator matches nothing; "*" and "?" in the last component are wildcards.
bool FileFound(const QString &path);

// The stamp of the first entry found for path, under the system's current UTC offset.
// Only meaningful when FileFound(path).
DosStampValue DosStamp(const QString &path);
// The same under a given UTC offset, so that several stamps can share one.
DosStampValue DosStamp(const QString &path, int offsetSeconds);

// True when the last write of a is in the same two-second slot as that of b or later
// (IsTimeNotOlder).
bool IsNotOlder(const QString &a, const QString &b);
