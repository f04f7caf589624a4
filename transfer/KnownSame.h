#pragma once

#include "transfer/Direction.h"
#include "transfer/FileLook.h"

#include <QHash>
#include <QString>

#include <optional>

#include <sys/stat.h>

// The pairs of a listed file and its copy that a pass found already holding the same bytes,
// and all else a copy would give them, so that it left both alone; each as it looked then
// (device, inode, size, times, change time, bits, owner). A later pass, of this command or a
// later one, takes such a pair as equal without reading either again while both still look
// exactly so: any write, any change of bits or attributes moves a change time. It also keeps
// how this command's backup found each listed file: one written (or made) since is newer than
// any copy the backup made of it, whatever the two-second stamps say, and its restore must
// leave it.
class KnownSame
{
public:
    // The backup pass looked at listed; listedStat none when it found no file there.
    void looked(const QString &listed, const struct stat *listedStat);
    // Whether listed, now a file as listedStat, has another size, modification or change time
    // than the backup found (or was not there then). False where there is no file now.
    bool changedSince(const QString &listed, const struct stat *listedStat) const;
    // A new command: the backup's looks are of the last one; the pairs stay.
    void forgetLooks() { m_looked.clear(); }

    // A pass in direction found from and to (the paths as the entry gives them; their stats,
    // links followed) in sync. A pair a restore found holds for a backup only forBackup: a
    // restore leaves a file its own bits and ACL, which a backup gives the copy.
    void add(Direction direction, const QString &from, const QString &to,
             const struct stat &fromStat, const struct stat &toStat, bool forBackup);
    bool holds(Direction direction, const QString &from, const QString &to,
               const struct stat &fromStat, const struct stat &toStat) const;
    // The pairs found in sync so far, each as PairOf names it, with how its listed file
    // looked then.
    QHash<QString, FileLook> listedLooks() const;
    static QString PairOf(const QString &listed, const QString &copy);

private:
    struct Pair {
        FileLook listed;
        FileLook copy;
        bool byBackup = false; // all of the copy's looks are the listed file's
    };
    QHash<QString, Pair> m_pairs;                     // by listed path, NUL, copy path
    QHash<QString, std::optional<FileLook>> m_looked; // by listed path
};
