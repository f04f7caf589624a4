#pragma once

#include "transfer/FolderIdentity.h"

#include <QByteArray>
#include <QHash>

#include <functional>
#include <optional>

#include <sys/types.h>

// What a folder that receives copies does with names and modes, learnt from the folder
// itself: the super block cannot tell (FUSE hides the driver, ext4 folds per folder). The
// defaults are the cautious answers, those of a folder that cannot be probed.
struct FolderTraits {
    bool foldsCase = true;   // names that differ in case may name one file
    bool keepsModes = false; // a mode set on a file reads back as set
};

// Learns the traits of folder. Case folding is learnt without writing where a name in the
// folder can be looked up in another case: knownName when given, else the first such name
// the folder lists. Otherwise, and always when modes are needed, a hidden probe file of the
// leftover form (HiddenName of "Brovena-probe", locked) is made, looked up in another case, given
// two modes that must read back, and removed. Without needModes, keepsModes is false.
FolderTraits ProbeFolder(const QByteArray &folder, bool needModes,
                         const QByteArray &knownName = QByteArray());

// The traits of the folders a pass copies into, each learnt once by its identity. The way of
// learning is a value, so that a test can say "this folder folds" without a folding disk.
class FolderProbe
{
public:
    using Learn = std::function<FolderTraits(const QByteArray &folder, bool needModes,
                                             const QByteArray &knownName)>;

    explicit FolderProbe(Learn learn = ProbeFolder);

    // The traits of the folder at path (links followed). knownName: a name that exists in
    // it, when the caller knows one.
    FolderTraits traits(const QByteArray &folder, bool needModes = false,
                        const QByteArray &knownName = QByteArray());
    // The same for a folder whose identity the caller has just taken.
    FolderTraits traits(const FolderIdentity &id, const QByteArray &folder, bool needModes = false,
                        const QByteArray &knownName = QByteArray());

private:
    struct Known {
        FolderTraits traits;
        bool modesLearnt = false;
    };
    Learn m_learn;
    QHash<FolderIdentity, Known> m_known;
};
