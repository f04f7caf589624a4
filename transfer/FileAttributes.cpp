/*
 * Reads a file's user attributes and access ACL, writes those that differ onto another file, and
 * works out which mode bits a folder's default ACL leaves. Reads by descriptor and by path share
 * one template and differ only in the system calls passed in. The apply functions change only the
 * differences between wanted and has, so has must describe the descriptor's file as it is now. A
 * file system without support for attributes counts as success, not as an error.
 */
#include "transfer/FileAttributes.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <sys/xattr.h>

namespace
{

constexpr char AccessAcl[] = "system.posix_acl_access";
constexpr char DefaultAcl[] = "system.posix_acl_default";

bool unsupported(int error)
{
    return error == EOPNOTSUPP || error == ENOTSUP || error == ENOSYS;
}

// A value read whole, however large: the size asked first, again when it grew meanwhile.
template <typename Get> bool readValue(Get get, std::optional<QByteArray> &value)
{
    QByteArray buffer(256, Qt::Uninitialized);
    for (;;) {
        const ssize_t got = get(buffer.data(), size_t(buffer.size()));
        if (got >= 0) {
            buffer.truncate(got);
            value = buffer;
            return true;
        }
        // An attribute that is absent, or removed since it was listed, is an empty optional and a
        // success; only other errors fail the read.
        if (errno == ENODATA || unsupported(errno)) {
            value.reset();
            return true;
        }
        if (errno != ERANGE)
            return false;
        const ssize_t size = get(nullptr, 0);
        if (size < 0)
            return errno == ENODATA || unsupported(errno) ? (value.reset(), true) : false;
        // One byte more than reported keeps the buffer from being empty, since a call with size 0
        // only asks for the size. A 300-byte value fails with ERANGE at 256, then is read into
        // 301; if it has grown again, the loop repeats.
        buffer.resize(size + 1);
    }
}

// ACL entries as the kernel stores them in the attribute.
struct AclEntry {
    // These eight bytes are copied straight out of the attribute, so field order and widths must
    // stay as they are.
    quint16 tag;
    quint16 perm;
    quint32 id;
};
constexpr quint16 UserObj = 0x01, GroupObj = 0x04, Mask = 0x10, Other = 0x20;

} // namespace

namespace
{

// list(names, size) and get(name, value, size) as flistxattr and fgetxattr.
template <typename List, typename Get>
bool readAttributes(List list, Get get, FileAttributes &attributes, bool withAcl)
{
    attributes = {};
    QByteArray names(1024, Qt::Uninitialized);
    ssize_t length;
    for (;;) {
        length = list(names.data(), size_t(names.size()));
        if (length >= 0)
            break;
        if (unsupported(errno)) {
            // Lets the caller tell a file system that holds no attributes from a file that merely
            // has none.
            attributes.kept = false;
            return true;
        }
        if (errno != ERANGE)
            return false;
        const ssize_t size = list(nullptr, 0);
        if (size < 0)
            return false;
        names.resize(size + 1);
    }
    bool hasAcl = false;
    for (qsizetype at = 0; at < length;) {
        // The list is names that each end in a NUL: the constructor stops at it, and the step
        // below skips it.
        const QByteArray name(names.constData() + at);
        at += name.size() + 1;
        if (name == AccessAcl) {
            hasAcl = true;
            continue;
        }
        if (!name.startsWith("user."))
            continue;
        std::optional<QByteArray> value;
        if (!readValue([&](char *to, size_t size) { return get(name.constData(), to, size); },
                       value))
            return false;
        if (value) // gone meanwhile otherwise
            attributes.user.append({name, *value});
    }
    // The listing order is up to the file system; sorted, equal sets of attributes compare equal.
    std::sort(attributes.user.begin(), attributes.user.end());
    if (withAcl && hasAcl)
        return readValue([&](char *to, size_t size) { return get(AccessAcl, to, size); },
                         attributes.acl);
    return true;
}

} // namespace

bool ReadAttributes(int fd, FileAttributes &attributes, bool withAcl)
{
    return readAttributes(
        [fd](char *names, size_t size) { return ::flistxattr(fd, names, size); },
        [fd](const char *name, char *to, size_t size) { return ::fgetxattr(fd, name, to, size); },
        attributes, withAcl);
}

// The l-variants look at a link itself, not at its target.
bool ReadAttributes(const char *path, FileAttributes &attributes, bool withAcl)
{
    return readAttributes(
        [path](char *names, size_t size) { return ::llistxattr(path, names, size); },
        [path](const char *name, char *to, size_t size) {
            return ::lgetxattr(path, name, to, size);
        },
        attributes, withAcl);
}

bool ReadAcl(const char *path, std::optional<QByteArray> &acl)
{
    return readValue([&](char *to, size_t size) { return ::lgetxattr(path, AccessAcl, to, size); },
                     acl);
}

bool ApplyUserAttributes(int fd, const FileAttributes &wanted, const FileAttributes &has,
                         bool *wrote)
{
    for (const auto &[name, value] : has.user) {
        // Bound anew: clang 14, which clang-tidy runs, cannot capture a structured binding.
        const bool kept = std::any_of(wanted.user.cbegin(), wanted.user.cend(),
                                      [&name = name](const auto &w) { return w.first == name; });
        if (kept)
            continue;
        // Already gone is as good as removed. Lack of support ends the whole call with true,
        // leaving the rest unapplied.
        if (::fremovexattr(fd, name.constData()) != 0 && errno != ENODATA)
            return unsupported(errno);
        if (wrote)
            *wrote = true;
    }
    for (const auto &attribute : wanted.user) {
        // Compares name and value together, so a changed value is written again; flags 0 let the
        // call create or replace.
        if (has.user.contains(attribute))
            continue;
        if (::fsetxattr(fd, attribute.first.constData(), attribute.second.constData(),
                        size_t(attribute.second.size()), 0) != 0)
            return unsupported(errno);
        if (wrote)
            *wrote = true;
    }
    return true;
}

bool ApplyAcl(int fd, const std::optional<QByteArray> &wanted, const std::optional<QByteArray> &has,
              bool *wrote)
{
    if (wanted == has)
        return true;
    const int done =
        wanted ? ::fsetxattr(fd, AccessAcl, wanted->constData(), size_t(wanted->size()), 0)
               : ::fremovexattr(fd, AccessAcl);
    // Removing an ACL that has vanished meanwhile reaches the wanted state.
    if (done != 0 && !(errno == ENODATA && !wanted))
        return unsupported(errno);
    if (wrote)
        *wrote = true;
    return true;
}

// With default entries owner rwx, group r-x, mask r-x and other none, allowed is 0750, so a mode
// of 0666 becomes 0640. An unreadable, absent or too short ACL gives nothing, and ModeOfCopy then
// falls back to the umask.
std::optional<mode_t> ModeUnderDefaultAcl(const char *folder, mode_t mode)
{
    std::optional<QByteArray> acl;
    if (!readValue([&](char *to, size_t size) { return ::getxattr(folder, DefaultAcl, to, size); },
                   acl) ||
        !acl || acl->size() < 4)
        return std::nullopt;
    // A version word, then the entries; the group class is the mask's where there is one.
    mode_t owner = 0, group = 0, other = 0, mask = 0;
    // Kept apart from mask, because a mask of 0 is valid and must still replace the group's bits.
    bool masked = false;
    for (qsizetype at = 4; at + qsizetype(sizeof(AclEntry)) <= acl->size();
         at += sizeof(AclEntry)) {
        AclEntry entry;
        std::memcpy(&entry, acl->constData() + at, sizeof entry);
        const mode_t perm = entry.perm & 07;
        switch (entry.tag) {
        case UserObj:
            owner = perm;
            break;
        case GroupObj:
            group = perm;
            break;
        case Mask:
            mask = perm;
            masked = true;
            break;
        case Other:
            other = perm;
            break;
        default:
            break;
        }
    }
    const mode_t allowed = (owner << 6) | ((masked ? mask : group) << 3) | other;
    // Bits above 0777, such as setgid, pass through; the ACL can only take permissions away.
    return (mode & ~mode_t(0777)) | (mode & allowed);
}
