#pragma once

#include <QByteArray>
#include <QHash>

#include <optional>

#include <sys/types.h>

// A folder as the file system knows it, whatever path leads to it.
struct FolderIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FolderIdentity &other) const
    {
        return device == other.device && inode == other.inode;
    }
};
size_t qHash(const FolderIdentity &id, size_t seed = 0);

// The identity of the folder at path, links followed; none when it is no folder.
std::optional<FolderIdentity> FolderIdentityOf(const QByteArray &folder);

// The identities of folders by their paths, each path looked up once until forget: nothing
// in a pass makes, removes or moves a folder, and entries in one folder come in runs.
class FolderIdentities
{
public:
    std::optional<FolderIdentity> of(const QByteArray &folder);
    void forget() { m_known.clear(); }

private:
    QHash<QByteArray, std::optional<FolderIdentity>> m_known;
};
