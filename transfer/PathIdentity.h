#pragma once

#include "transfer/FolderIdentity.h"
#include "transfer/FolderProbe.h"

#include <QByteArray>
#include <QHash>

#include <sys/stat.h>

// Which file a path names as the file system sees it, which is not what its text says: a
// link leads elsewhere, `..` climbs out, and a folder that folds case (exFAT, FAT, ext4 with
// chattr +F) takes names that differ only in case for one. A copy's identity is its real
// folder (links followed, the last part's too) and its name there, folded where that folder
// folds; inside the container the folder counts by its path there, each part folded where
// its own folder folds, since a FUSE driver gives each spelling of a folder its own inode.
// Folders are looked up and probed once a pass.
class PathIdentities
{
public:
    PathIdentities(const QByteArray &container, const QByteArray &listPath,
                   FolderProbe::Learn learn = ProbeFolder);

    struct Key {
        FolderIdentity folder;
        QByteArray name;
        bool operator==(const Key &other) const
        {
            return folder == other.folder && name == other.name;
        }
    };

    enum class Kind {
        Found,    // key is the file's identity, whether or not it exists
        NoFolder, // its folder is missing, below one inside: nothing can be there
        NoName,   // it ends in a separator
        Refused,  // it names a folder (".", ".."), its links go round, or its folder is
                  // missing below one outside
    };
    struct Resolved {
        Kind kind = Kind::Refused;
        bool inside = false; // the real path lies inside the container's real path
        Key key;
    };

    // path as written; seen: its lstat just taken (null when it found nothing), or unset to
    // look here.
    Resolved resolve(const QByteArray &path, const struct stat *seen, bool looked = true);

    // True when what resolved is the list: by its identity, or, for a file that exists
    // (followed: its stat, links followed), by device and inode.
    bool isList(const Resolved &resolved, const struct stat *followed) const;

    // True when the folder at path keeps the modes set on its files, learnt once a pass by the
    // probe that learns its case.
    bool keepsModes(const QByteArray &folder);

private:
    struct Folder {
        bool exists = false;
        QByteArray real;
        FolderIdentity id; // inside the container, that of the first spelling of its path
        bool inside = false;
        QByteArray below; // its path below the container, folded; empty for the container
    };
    // Where the path leads, links followed: the real folder and the name there, unfolded.
    struct Followed {
        Kind kind = Kind::Refused;
        Folder folder;
        QByteArray name;
    };
    Followed follow(const QByteArray &path, const struct stat *seen, bool looked);
    Folder folderAt(const QByteArray &path);
    // True when the nearest folder above the missing one that exists lies outside the
    // container.
    bool outsideAbove(const QByteArray &missing);
    bool folds(const Folder &folder);
    QByteArray nameIn(const Folder &folder, const QByteArray &name);

    QByteArray m_container; // real path
    FolderProbe m_probe;
    QHash<QByteArray, Folder> m_folders;          // by path as written
    QHash<QByteArray, FolderIdentity> m_belowIds; // first identity of each folded path below
    QHash<FolderIdentity, bool> m_folds;
    FolderIdentity m_listFolder;
    QByteArray m_listName; // as the folder holds it, unfolded
    bool m_listFound = false;
    Key m_list;
    dev_t m_listDevice = 0;
    ino_t m_listInode = 0;
    bool m_listExists = false;
};
size_t qHash(const PathIdentities::Key &key, size_t seed = 0);

// Names that differ only in case, in Unicode normal forms, or as "ß" and "ss" give one text:
// at least as much as any file system folds.
QByteArray FoldedName(const QByteArray &name);
