/*
 * Reduces a written path to a key of folder identity and name, so that different spellings of one
 * file compare equal. resolve lets follow walk the links, follow takes each folder from folderAt,
 * and nameIn then folds the final name if its folder folds case. Folders and their folding are
 * cached for the object's life, so later changes on disk to a folder already looked up go unseen.
 * The constructor resolves the list first, which gives isList its key to compare with.
 */
#include "transfer/PathIdentity.h"

#include "transfer/FolderPaths.h"
#include "transfer/RealPath.h"

#include <QString>

#include <algorithm>
#include <climits>

#include <unistd.h>

namespace
{

// The kernel's own limit on a chain of links.
constexpr int MaxHops = 40;

bool namesFolder(const QByteArray &name)
{
    return name == "." || name == "..";
}

} // namespace

// Hashes the same two fields that operator== compares; a field added to one must be added to the
// other.
size_t qHash(const PathIdentities::Key &key, size_t seed)
{
    return qHashMulti(seed, key.folder, key.name);
}

QByteArray FoldedName(const QByteArray &name)
{
    // Most names are ASCII, where folding is lower case.
    if (std::all_of(name.begin(), name.end(), [](char c) { return (c & 0x80) == 0; }))
        return name.toLower();
    // Invalid bytes decode to replacement characters, so encoding the text again no longer gives
    // the same bytes.
    const QString text = QString::fromUtf8(name);
    // A name that is not UTF-8 folds its ASCII letters, which every folding file system does.
    if (text.toUtf8() != name)
        return name.toLower();
    // Decomposed first, so that a letter written with its accent apart folds alike; upper case
    // takes "ß" to "SS", which the folding then takes to "ss".
    return text.normalized(QString::NormalizationForm_KD)
        .toUpper()
        .toCaseFolded()
        .normalized(QString::NormalizationForm_KD)
        .toUtf8();
}

PathIdentities::PathIdentities(const QByteArray &container, const QByteArray &listPath,
                               FolderProbe::Learn learn)
    : m_container(RealPath(container)), m_probe(std::move(learn))
{
    if (listPath.isEmpty())
        return;
    // The list's folder is learnt with the list's own name, without writing.
    const Followed list = follow(listPath, nullptr, false);
    if (list.kind == Kind::Found) {
        m_listFolder = list.folder.id;
        m_listName = list.name;
        m_listFound = true;
        // The fields above must be set before nameIn runs: it reads them to permit a probe of the
        // list's folder outside the container, and folds hands the list's name to that probe.
        m_list = {list.folder.id, nameIn(list.folder, list.name)};
    }
    struct stat st;
    if (::stat(listPath.constData(), &st) == 0) {
        m_listExists = true;
        m_listDevice = st.st_dev;
        m_listInode = st.st_ino;
    }
}

PathIdentities::Folder PathIdentities::folderAt(const QByteArray &path)
{
    const auto known = m_folders.constFind(path);
    if (known != m_folders.constEnd())
        return *known;
    Folder folder;
    folder.real = RealPath(path);
    struct stat st;
    if (!folder.real.isEmpty() && ::stat(folder.real.constData(), &st) == 0 &&
        S_ISDIR(st.st_mode)) {
        folder.exists = true;
        folder.id = {st.st_dev, st.st_ino};
        // The character after the prefix must be a slash: with container "/mnt/box", "/mnt/box2"
        // is outside. "/" needs its own case because it already ends in the slash.
        folder.inside =
            !m_container.isEmpty() &&
            (folder.real == m_container || m_container == "/" ||
             (folder.real.startsWith(m_container) && folder.real.at(m_container.size()) == '/'));
        if (folder.inside && folder.real != m_container) {
            // The recursion climbs one folder at a time and ends at the container, whose below is
            // empty. If every level folds, "/box/Foto/Lato" under "/box" gets "foto/lato".
            const Folder parent = folderAt(FolderOf(folder.real));
            const QByteArray name = nameIn(parent, NameOf(folder.real));
            folder.below = parent.below.isEmpty() ? name : parent.below + '/' + name;
            // The first identity stored for a folded path wins, so a second spelling with another
            // inode takes over the first one's id and their keys match.
            folder.id = *m_belowIds.insert(folder.below, m_belowIds.value(folder.below, folder.id));
        }
    }
    m_folders.insert(path, folder);
    return folder;
}

bool PathIdentities::folds(const Folder &folder)
{
    const auto known = m_folds.constFind(folder.id);
    if (known != m_folds.constEnd())
        return *known;
    const QByteArray realPath = folder.real;
    // Looked up afresh from the real path, because folder.id may belong to another spelling. If
    // there is no identity to probe, the folder counts as folding, so names differing only in case
    // are taken for one.
    const std::optional<FolderIdentity> realId = FolderIdentityOf(realPath);
    const bool listHere = m_listFound && folder.id == m_listFolder;
    const bool folding =
        !realId ||
        m_probe.traits(*realId, realPath, false, listHere ? m_listName : QByteArray()).foldsCase;
    m_folds.insert(folder.id, folding);
    return folding;
}

QByteArray PathIdentities::nameIn(const Folder &folder, const QByteArray &name)
{
    // A folder outside the container is never probed: only its identity is compared.
    if (!folder.inside && !(m_listFound && folder.id == m_listFolder))
        return name;
    return folds(folder) ? FoldedName(name) : name;
}

PathIdentities::Followed PathIdentities::follow(const QByteArray &path, const struct stat *seen,
                                                bool looked)
{
    // Kind starts as Refused, so each early return that sets no kind refuses the path, as does
    // running out of hops.
    Followed followed;
    QByteArray at = path;
    for (int hops = 0; hops < MaxHops; ++hops) {
        const QByteArray name = NameOf(at);
        if (name.isEmpty()) {
            followed.kind = hops == 0 ? Kind::NoName : Kind::Refused;
            return followed;
        }
        if (namesFolder(name))
            return followed;
        const Folder folder = folderAt(FolderOf(at));
        if (!folder.exists) {
            // A folder that is not there yet may still lie outside, through a link above it.
            followed.kind = outsideAbove(FolderOf(at)) ? Kind::Refused : Kind::NoFolder;
            return followed;
        }
        const QByteArray real = folder.real + '/' + name;
        struct stat st;
        bool isLink;
        // The caller's lstat describes only the path as written, so links reached later are looked
        // at here. A null seen with looked set means nothing was there, hence no link.
        if (hops == 0 && looked)
            isLink = seen && S_ISLNK(seen->st_mode);
        else
            isLink = ::lstat(real.constData(), &st) == 0 && S_ISLNK(st.st_mode);
        if (!isLink)
            return {Kind::Found, folder, name};
        char target[PATH_MAX];
        const ssize_t length = ::readlink(real.constData(), target, sizeof target);
        // readlink adds no terminating zero and cuts silently, so a completely filled buffer may
        // hold a shortened target and is refused.
        if (length <= 0 || length == sizeof target)
            return followed;
        // A relative link is relative to the folder that holds it.
        at = target[0] == '/' ? QByteArray(target, length)
                              : folder.real + '/' + QByteArray(target, length);
    }
    return followed;
}

bool PathIdentities::outsideAbove(const QByteArray &missing)
{
    QByteArray at = missing;
    for (;;) {
        // Climbs until a folder exists: for a missing "/box/new/sub" under container "/box" it
        // passes "/box/new", finds "/box" inside and returns false. Reaching the top without
        // finding one counts as outside.
        const QByteArray up = FolderOf(at);
        if (up == at)
            return true;
        const Folder folder = folderAt(up);
        if (folder.exists)
            return !folder.inside;
        at = up;
    }
}

PathIdentities::Resolved PathIdentities::resolve(const QByteArray &path, const struct stat *seen,
                                                 bool looked)
{
    const Followed followed = follow(path, seen, looked);
    Resolved resolved;
    resolved.kind = followed.kind;
    // For the other kinds inside stays false and key stays empty, so a caller must check kind
    // before using the key.
    if (followed.kind == Kind::Found) {
        resolved.inside = followed.folder.inside;
        resolved.key = {followed.folder.id, nameIn(followed.folder, followed.name)};
    }
    return resolved;
}

bool PathIdentities::keepsModes(const QByteArray &folder)
{
    return m_probe.traits(folder, true).keepsModes;
}

bool PathIdentities::isList(const Resolved &resolved, const struct stat *followed) const
{
    // Device and inode also recognise the list through a hard link under another name, which the
    // key can't; the key in turn works when there is no stat to compare.
    if (followed && m_listExists && followed->st_dev == m_listDevice &&
        followed->st_ino == m_listInode)
        return true;
    return resolved.kind == Kind::Found && m_listFound && resolved.key == m_list;
}
