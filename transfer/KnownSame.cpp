#include "transfer/KnownSame.h"

#include "transfer/SameLook.h"

namespace
{

QString keyOf(const QString &listed, const QString &copy)
{
    return listed + QChar(u'\0') + copy;
}

} // namespace

bool KnownSame::Look::operator==(const Look &other) const
{
    return device == other.device && inode == other.inode && size == other.size &&
           SameTime(modified, other.modified) && SameTime(changed, other.changed) &&
           mode == other.mode && owner == other.owner && group == other.group;
}

KnownSame::Look KnownSame::lookOf(const struct stat &st)
{
    return {st.st_dev,  st.st_ino,  st.st_size, st.st_mtim,
            st.st_ctim, st.st_mode, st.st_uid,  st.st_gid};
}

void KnownSame::add(const QString &listed, const QString &copy, const struct stat &listedStat,
                    const struct stat &copyStat)
{
    m_pairs.insert(keyOf(listed, copy), {lookOf(listedStat), lookOf(copyStat)});
}

bool KnownSame::holds(const QString &listed, const QString &copy, const struct stat &listedStat,
                      const struct stat &copyStat) const
{
    const auto known = m_pairs.constFind(keyOf(listed, copy));
    return known != m_pairs.constEnd() && known->first == lookOf(listedStat) &&
           known->second == lookOf(copyStat);
}

void KnownSame::looked(const QString &listed, const struct stat *listedStat)
{
    m_looked.insert(listed, listedStat ? std::optional<Look>(lookOf(*listedStat)) : std::nullopt);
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
    const Look now = lookOf(*listedStat);
    return (*known)->size != now.size || !SameTime((*known)->modified, now.modified) ||
           !SameTime((*known)->changed, now.changed);
}
