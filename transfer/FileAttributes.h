#pragma once

#include <QByteArray>
#include <QList>

#include <optional>
#include <utility>

#include <sys/types.h>

// What a file carries besides its bytes and bits that a copy keeps: the user.* extended
// attributes (tags, where a download came from), which go with the content, and the access
// ACL (system.posix_acl_access), which says who may read it. A file system that keeps none
// (EOPNOTSUPP, ENOTSUP) simply has none, and setting them there is skipped.
struct FileAttributes {
    QList<std::pair<QByteArray, QByteArray>> user; // by name
    std::optional<QByteArray> acl;
    // False where the file system keeps none: such a file says nothing about them, and the
    // file it is copied onto keeps its own.
    bool kept = true;
};

// Reads the user.* attributes and, when withAcl, the access ACL of an open file. False, with
// errno, only on a real failure.
bool ReadAttributes(int fd, FileAttributes &attributes, bool withAcl = true);
// The same by path, links not followed.
bool ReadAttributes(const char *path, FileAttributes &attributes, bool withAcl = true);
// The access ACL of a file by path (links not followed).
bool ReadAcl(const char *path, std::optional<QByteArray> &acl);

// Gives fd exactly the wanted user.* attributes, writing only those that differ from what it
// has; wrote tells whether anything was written.
bool ApplyUserAttributes(int fd, const FileAttributes &wanted, const FileAttributes &has,
                         bool *wrote = nullptr);
// Gives fd the wanted access ACL, or none, when it differs from what it has.
bool ApplyAcl(int fd, const std::optional<QByteArray> &wanted, const std::optional<QByteArray> &has,
              bool *wrote = nullptr);

// The bits a new file asked for with mode gets in folder when the folder has a default ACL:
// those the default ACL allows, without the umask, as for any file made there. None when the
// folder has no default ACL.
std::optional<mode_t> ModeUnderDefaultAcl(const char *folder, mode_t mode);
