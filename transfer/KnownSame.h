#pragma once

#include "transfer/FileLook.h"

#include <QHash>
#include <QString>

#include <optional>

#include <sys/stat.h>

// The files that a synchronisation's backup pass found already holding their copies' bytes,
// and all else a copy would give them, so that it left both alone; each as it looked then
// (device, inode, size, times, change time, bits, owner). Its restore pass takes such a pair
// as equal without reading either again while both still look exactly so: any write, any
// change of bits or attributes moves a change time. It also keeps how the backup found each
// listed file: one written (or made) since is newer than any copy the backup made of it, whatever
// the two-second stamps say, and its restore must leave it.
class KnownSame
{
public:
    // The backup pass looked at listed; listedStat none when it found no file there.
    void looked(const QString &listed, const struct stat *listedStat);
    // Whether listed, now a file as listedStat, has another size, modification or change time
    // than the backup found (or was not there then). False where there is no file now.
    bool changedSince(const QString &listed, const struct stat *listedStat) const;

    // listed and copy: the paths as the entry gives them; their stats, links followed.
    void add(const QString &listed, const QString &copy, const struct stat &listedStat,
             const struct stat &copyStat);
    bool holds(const QString &listed, const QString &copy, const struct stat &listedStat,
               const struct stat &copyStat) const;

private:
    QHash<QString, std::pair<FileLook, FileLook>> m_pairs; // by listed path, NUL, copy path
    QHash<QString, std::optional<FileLook>> m_looked;      // by listed path
};
