#pragma once

#include <QString>

#include <sys/types.h>

// The list says which files a pass reads and writes, root's among them, and the container
// holds what a restore writes back: both are trusted only where no other user could have
// changed them. What counts is what the kernel enforces: the owner, group and mode bits
// the file system shows (on a stick, those its mount gives every file), and an ACL.

// One file or folder as the kernel lets others at it.
struct TrustLook {
    uid_t owner = 0;
    gid_t group = 0;
    mode_t mode = 0;           // st_mode, with the type
    bool acl = false;          // an access ACL: the group bits are then its mask
    bool privateGroup = false; // the group is the running user's private group
};

enum class TrustFault {
    None,
    OwnedByOther,       // neither the running user's nor root's
    NotOwnInShared,     // the list, in a folder others may add to, and not the user's own
    WritableByAll,      // write for others (a folder: without the sticky bit)
    WritableByGroup,    // write for a group other than the user's private one
    WritableThroughAcl, // write for the group class of an ACL, which others may hold
};

struct TrustVerdict {
    TrustFault fault = TrustFault::None;
    // A sticky folder that others may add to: what lies in it is trusted only when it is
    // the user's (or root's) own, since only the sticky bit keeps others from renaming it.
    bool shared = false;
};

// The judgement of one look. user: the running user; inShared: the folder that holds it is
// shared; list: the list file itself (a link is judged by its owner alone).
TrustVerdict JudgeTrust(const TrustLook &look, uid_t user, bool inShared, bool list);

// True for the running user and root: what another user owns in the container may hold
// anything that user chose, and is never restored.
bool IsTrustedOwner(uid_t owner);

// The rule for a group whose write bit is allowed: the user's private group, as Debian makes
// one for every user: named like the user, the user's primary group, no other member listed,
// and no other account that has it as its primary group.
bool IsPrivateGroup(gid_t group, uid_t user);

// Why the list at listPath, or the container folder workDir, may not be trusted. Each path is
// resolved part by part as the kernel resolves it, and every folder and every link met is
// judged, down to the list file itself: what another user could change on the way could
// send the read elsewhere. Empty when every one holds. A look that fails gives the message
// the list's read would give for it.
QString ListTrustRefusal(const QString &listPath, const QString &workDir);
