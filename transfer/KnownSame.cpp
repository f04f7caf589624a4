#include "transfer/KnownSame.h"

namespace
{

QString keyOf(const QString &listed, const QString &copy)
{
    return listed + QChar(u'\0') + copy;
}

} // namespace

void KnownSame::add(const QString &listed, const QString &copy, const struct stat &listedStat,
                    const struct stat &copyStat)
{
    m_pairs.insert(keyOf(listed, copy), {FileLook(listedStat), FileLook(copyStat)});
}

bool KnownSame::holds(const QString &listed, const QString &copy, const struct stat &listedStat,
                      const struct stat &copyStat) const
{
    const auto known = m_pairs.constFind(keyOf(listed, copy));
    return known != m_pairs.constEnd() && known->first == FileLook(listedStat) &&
           known->second == FileLook(copyStat);
}

void KnownSame::looked(const QString &listed, const struct stat *listedStat)
{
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
