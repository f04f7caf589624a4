/*
 * Tells folders apart by device and inode through stat and keeps the answers in a cache keyed by
 * the path's exact bytes.
 */
#include "transfer/FolderIdentity.h"

#include <sys/stat.h>

size_t qHash(const FolderIdentity &id, size_t seed)
{
    return qHashMulti(seed, quint64(id.device), quint64(id.inode));
}

std::optional<FolderIdentity> FolderIdentityOf(const QByteArray &folder)
{
    struct stat st;
    if (::stat(folder.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return std::nullopt;
    return FolderIdentity{st.st_dev, st.st_ino};
}

std::optional<FolderIdentity> FolderIdentities::of(const QByteArray &folder)
{
    // A stored nullopt is a hit too: a failed path is not tried again.
    auto known = m_known.constFind(folder);
    if (known == m_known.constEnd())
        known = m_known.insert(folder, FolderIdentityOf(folder));
    return *known;
}
