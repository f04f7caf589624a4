#pragma once

#include "transfer/FolderIdentity.h"
#include "transfer/HeldFolder.h"

#include <QByteArray>
#include <QHash>
#include <QList>

#include <optional>

#include <sys/types.h>

// The hidden files that killed copies left behind, each folder read once: a pass that copies
// many files into one folder must not read it again for each of them. A leftover is a
// regular file of ours whose name only the program makes (IsHiddenName), as a copy to that
// target names its hidden file, and whose lock no copy holds (a copy takes it as soon as the
// file is made, makes it anew when a sweep took it in that moment, and makes none where no
// lock can be taken).
class LeftoverTemporaries
{
public:
    LeftoverTemporaries() = default;
    LeftoverTemporaries(const LeftoverTemporaries &) = delete;
    LeftoverTemporaries &operator=(const LeftoverTemporaries &) = delete;

    void removeFor(const HeldFolder &folder, const QByteArray &name);
    // Every leftover in the folder, whichever target it was for: a killed copy's target may
    // have left the list since.
    void removeAllIn(const HeldFolder &folder);
    // FolderTakesNamesBack, asked once a pass of a folder whose file system has no such flags
    // (FAT, exFAT, FUSE drivers), where asking goes through the driver for every copy.
    bool takesNamesBack(const HeldFolder &folder);
    // Whether a mode set on a new file in the folder is kept, as the first new file there
    // this pass showed: a stick takes a chmod through its driver without keeping it.
    std::optional<bool> keepsModes(const HeldFolder &folder);
    void learnModes(const HeldFolder &folder, bool kept);

private:
    struct Folder {
        QHash<QByteArray, QList<QByteArray>> byPrefix; // not yet removed
        std::optional<uid_t> mountOwner; // where the file system shows the mount's owner
        bool withoutFlags = false;       // its file system keeps no folder flags
        std::optional<bool> keepsModes;  // as a new file showed
    };
    Folder *folder(const HeldFolder &folder);
    QHash<FolderIdentity, Folder> m_folders;
};
