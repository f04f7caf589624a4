/*
 * Keeps two hashes: pairs of files found in sync, and the look of each listed file at backup time.
 * Both directions share the pairs, since add and holds first turn from and to into listed and
 * copy. The looks filled by looked serve only changedSince, so looked must run before it for the
 * same path.
 */
#include "transfer/KnownSame.h"

QString KnownSame::PairOf(const QString &listed, const QString &copy)
{
    // A path can't contain NUL, so "a" with "bc" and "ab" with "c" get different keys.
    return listed + QChar(u'\0') + copy;
}

QHash<QString, FileLook> KnownSame::listedLooks() const
{
    QHash<QString, FileLook> looks;
    looks.reserve(m_pairs.size());
    for (auto pair = m_pairs.cbegin(); pair != m_pairs.cend(); ++pair)
        looks.insert(pair.key(), pair->listed);
    return looks;
}

void KnownSame::add(Direction direction, const QString &from, const QString &to,
                    const struct stat &fromStat, const struct stat &toStat, bool forBackup)
{
    const bool backup = direction == Direction::ToContainer;
    const QString &listed = backup ? from : to;
    const QString &copy = backup ? to : from;
    const struct stat &listedStat = backup ? fromStat : toStat;
    const struct stat &copyStat = backup ? toStat : fromStat;
    // Replaces an earlier entry for the pair, its byBackup included.
    m_pairs.insert(PairOf(listed, copy),
                   {FileLook(listedStat), FileLook(copyStat), backup || forBackup});
}

bool KnownSame::holds(Direction direction, const QString &from, const QString &to,
                      const struct stat &fromStat, const struct stat &toStat) const
{
    const bool backup = direction == Direction::ToContainer;
    const QString &listed = backup ? from : to;
    const QString &copy = backup ? to : from;
    const struct stat &listedStat = backup ? fromStat : toStat;
    const struct stat &copyStat = backup ? toStat : fromStat;
    const auto known = m_pairs.constFind(PairOf(listed, copy));
    // The end check must come first, as the iterator is dereferenced next. A restore accepts
    // either kind of pair, a backup only one with byBackup set.
    return known != m_pairs.constEnd() && (known->byBackup || !backup) &&
           known->listed == FileLook(listedStat) && known->copy == FileLook(copyStat);
}

void KnownSame::looked(const QString &listed, const struct stat *listedStat)
{
    // An empty optional records that no file was there, unlike a path with no entry.
    m_looked.insert(listed,
                    listedStat ? std::optional<FileLook>(FileLook(*listedStat)) : std::nullopt);
}

bool KnownSame::changedSince(const QString &listed, const struct stat *listedStat) const
{
    // A file gone since is restored as before.
    const auto known = m_looked.constFind(listed);
    if (!listedStat || known == m_looked.constEnd())
        return false;
    // Not by inode: FUSE drivers (exFAT) may number a file anew once the kernel forgets it.
    if (!known->has_value())
        return true;
    return !FileLook(*listedStat).unwrittenSince(**known);
}
