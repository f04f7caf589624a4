#include "transfer/ContainerTrust.h"

#include "entries/LoadError.h"
#include "transfer/Descriptor.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QList>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace
{

bool trustedOwner(uid_t owner, uid_t user)
{
    return owner == user || owner == 0;
}

bool isOthersWrite(const TrustLook &look, TrustFault &fault)
{
    if (look.mode & S_IWOTH) {
        fault = TrustFault::WritableByAll;
        return true;
    }
    if (look.mode & S_IWGRP) {
        if (look.acl) {
            fault = TrustFault::WritableThroughAcl;
            return true;
        }
        if (!look.privateGroup) {
            fault = TrustFault::WritableByGroup;
            return true;
        }
    }
    return false;
}

// What each part of the message needs to know of one judged file or folder.
enum class Role { List, Container, TowardsContainer, TowardsList };

struct Refused {
    Role role;
    QByteArray path;
    TrustFault fault;
    TrustLook look;
    dev_t device;
};

QString userName(uid_t uid)
{
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd *found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        return QString::fromLocal8Bit(found->pw_name);
    return QString::number(uid);
}

QString groupName(gid_t gid)
{
    std::vector<char> buffer(65536);
    group entry{};
    group *found = nullptr;
    if (::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        return QString::fromLocal8Bit(found->gr_name);
    return QString::number(gid);
}

// The path as a shell command takes it.
QString shellWord(const QString &text)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_./:@%+,=-]+$"));
    if (plain.match(text).hasMatch())
        return text;
    QString quoted = text;
    quoted.replace(u'\'', QStringLiteral("'\\''"));
    return u'\'' + quoted + u'\'';
}

// A mount as /proc/self/mountinfo tells of it.
struct Mount {
    QString type;
    QString source;
    QString point;
};

QString unescaped(const QByteArray &field)
{
    QByteArray out;
    for (qsizetype i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            out += char(field.mid(i + 1, 3).toInt(nullptr, 8));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return QFile::decodeName(out);
}

std::optional<Mount> mountOf(dev_t device)
{
    QFile file(QStringLiteral("/proc/self/mountinfo"));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray wanted =
        QByteArray::number(major(device)) + ':' + QByteArray::number(minor(device));
    for (const QByteArray &line : file.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() < 10 || fields[2] != wanted)
            continue;
        const qsizetype dash = fields.indexOf("-");
        if (dash < 0 || dash + 2 >= fields.size())
            continue;
        return Mount{QString::fromLatin1(fields[dash + 1]), unescaped(fields[dash + 2]),
                     unescaped(fields[4])};
    }
    return std::nullopt;
}

// File systems without owners of their own: every file shows what the mount says.
bool hasMountOwners(const QString &type)
{
    static const QStringList types{QStringLiteral("vfat"),   QStringLiteral("msdos"),
                                   QStringLiteral("exfat"),  QStringLiteral("fuseblk"),
                                   QStringLiteral("ntfs"),   QStringLiteral("ntfs3"),
                                   QStringLiteral("hfsplus")};
    return types.contains(type);
}

QString subject(const Refused &refused, const QString &path)
{
    if (S_ISLNK(refused.look.mode))
        return QStringLiteral("Dowiązanie %1").arg(path);
    switch (refused.role) {
    case Role::List:
        return QStringLiteral("Plik listy %1").arg(path);
    case Role::Container:
        return QStringLiteral("Folder kontenera %1").arg(path);
    case Role::TowardsContainer:
        return QStringLiteral("Folder %1 na drodze do kontenera").arg(path);
    case Role::TowardsList:
        return QStringLiteral("Folder %1 na drodze do pliku listy").arg(path);
    }
    return path;
}

QString messageFor(const Refused &refused)
{
    const QString path = QFile::decodeName(refused.path);
    const QString what = subject(refused, path);
    const QString bits = QStringLiteral("0%1").arg(refused.look.mode & 07777, 3, 8, QChar(u'0'));
    const uid_t me = ::geteuid();
    const QString myName = userName(me);
    const QString owner = userName(refused.look.owner);

    // On a stick the bits and the owner are the mount's, and only another mount changes them.
    if (const std::optional<Mount> mount = mountOf(refused.device);
        mount && hasMountOwners(mount->type)) {
        const QString remount =
            QStringLiteral("Odmontuj go i zamontuj tylko dla siebie: udisksctl mount -b %1 albo "
                           "mount -o uid=%2,umask=022 %1 %3")
                .arg(shellWord(mount->source))
                .arg(me)
                .arg(shellWord(mount->point));
        if (refused.fault == TrustFault::OwnedByOther ||
            refused.fault == TrustFault::NotOwnInShared)
            return QStringLiteral("%1 leży na dysku %2 zamontowanym dla użytkownika %3. %4")
                .arg(what, mount->source, owner, remount);
        return QStringLiteral("%1 leży na dysku %2 zamontowanym tak, że każdy użytkownik może w "
                              "nim zapisywać (prawa %3). %4")
            .arg(what, mount->source, bits, remount);
    }

    const QString word = shellWord(path);
    // A link is taken over itself, not what it names.
    const bool link = S_ISLNK(refused.look.mode);
    const QString chown = link ? QStringLiteral("chown -h") : QStringLiteral("chown");
    const QString takeOver = me == 0 ? QStringLiteral("%1 root: %2").arg(chown, word)
                                     : QStringLiteral("sudo %1 %2: %3").arg(chown, myName, word);
    if (link && refused.fault == TrustFault::OwnedByOther)
        return QStringLiteral("%1 należy do użytkownika %2. Sprawdź, dokąd prowadzi, i przejmij "
                              "je: %3")
            .arg(what, owner, takeOver);
    if (link && refused.fault == TrustFault::NotOwnInShared)
        return QStringLiteral("%1 leży w folderze, w którym każdy może zakładać pliki, a nie "
                              "należy do Ciebie. Sprawdź, dokąd prowadzi, i przejmij je: %2")
            .arg(what, takeOver);
    switch (refused.fault) {
    case TrustFault::WritableByAll:
        return QStringLiteral("%1 może zmieniać każdy użytkownik (prawa %2). Odbierz innym prawo "
                              "zapisu: chmod go-w %3")
            .arg(what, bits, word);
    case TrustFault::WritableByGroup:
        return QStringLiteral("%1 mogą zmieniać członkowie grupy %2 (prawa %3). Odbierz grupie "
                              "prawo zapisu: chmod g-w %4")
            .arg(what, groupName(refused.look.group), bits, word);
    case TrustFault::WritableThroughAcl:
        return QStringLiteral("%1 mogą zmieniać inni użytkownicy, którym pozwala na to jego lista "
                              "ACL. Odbierz im prawo zapisu: chmod g-w %2")
            .arg(what, word);
    case TrustFault::OwnedByOther:
        return QStringLiteral("%1 należy do użytkownika %2. Sprawdź, co zawiera, i przejmij go: %3")
            .arg(what, owner, takeOver);
    case TrustFault::NotOwnInShared:
        return QStringLiteral(
                   "%1 leży w folderze, w którym każdy może zakładać pliki, a nie należy "
                   "do Ciebie. Przenieś listę do własnego folderu albo przejmij ją: %2")
            .arg(what, takeOver);
    case TrustFault::None:
        break;
    }
    return QString();
}

// A path resolved part by part as the kernel resolves it, each folder and each link judged
// in the folder held before it, so that whatever leads to the list or the container is
// judged, links included, and nothing between the looks can take another way.
class TrustWalk
{
public:
    explicit TrustWalk(const QString &listPath) : m_listPath(listPath) {}

    // The message, when something was refused or could not be looked at.
    const QString &refusal() const { return m_refusal; }

    // Resolves path, judging every folder and link on the way and what it ends in: the list
    // (a regular file; anything else is left to the read, which tells what it is) or, with
    // list false, the container folder. container: the container's path as given, which
    // names the folder that is judged as the container's.
    bool resolve(const QString &path, bool list, const QString &container)
    {
        const QByteArray absolute = QFile::encodeName(QFileInfo(path).absoluteFilePath());
        m_containerText = QFile::encodeName(QFileInfo(container).absoluteFilePath());
        m_stack.clear();
        m_list = list;
        m_linked = false;
        if (!enterRoot())
            return false;
        QList<QByteArray> todo = absolute.split('/');
        int links = 0;
        while (!todo.isEmpty()) {
            const QByteArray part = todo.takeFirst();
            if (part.isEmpty() || part == ".")
                continue;
            if (part == "..") {
                if (m_stack.size() > 1)
                    m_stack.pop_back();
                continue;
            }
            const Held &here = m_stack.back();
            const QByteArray at = here.path + (here.path.endsWith('/') ? "" : "/") + part;
            const bool last = !std::any_of(todo.cbegin(), todo.cend(), [](const QByteArray &p) {
                return !p.isEmpty() && p != ".";
            });
            struct stat st {
            };
            if (::fstatat(here.fd->get(), part.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                return failed(errno);
            if (S_ISLNK(st.st_mode)) {
                // The link is judged where it lies; its text then goes on from there.
                if (!judgeStat(st, -1, at, last && list ? Role::List : role(at), here.shared))
                    return false;
                if (++links > 40)
                    return failed(ELOOP);
                QByteArray target(qsizetype(st.st_size) + 1, '\0');
                const ssize_t size = ::readlinkat(here.fd->get(), part.constData(), target.data(),
                                                  size_t(target.size()));
                if (size < 0 || size >= target.size())
                    return failed(size < 0 ? errno : ELOOP);
                target.truncate(size);
                QList<QByteArray> rest = target.split('/');
                rest.append(todo);
                todo = rest;
                if (target.startsWith('/'))
                    m_stack.resize(1);
                m_linked = true;
                continue;
            }
            if (last && list)
                return S_ISREG(st.st_mode) ? judgeListFile(here, part, st, at) : true;
            const int next = ::openat(here.fd->get(), part.constData(),
                                      O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (next < 0)
                return failed(errno);
            if (!enter(next, at, &st, last && !list ? Role::Container : role(at)))
                return false;
        }
        // A list that names a folder is no list; the read says so.
        return true;
    }

private:
    // A folder on the way, held, with its path as resolved.
    struct Held {
        std::shared_ptr<Descriptor> fd;
        QByteArray path;
        bool shared = false;
        struct stat st = {};
    };

    Role role(const QByteArray &path) const
    {
        if (path == m_containerText && !m_linked)
            return Role::Container;
        return m_linked && m_list ? Role::TowardsList : Role::TowardsContainer;
    }

    bool enterRoot()
    {
        const int root = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (root < 0)
            return failed(errno);
        return enter(root, "/", nullptr, role("/"));
    }

    // Judges the folder opened as fd at path, seen there as seen, and holds it.
    bool enter(int fd, const QByteArray &path, const struct stat *seen, Role as)
    {
        Held held{std::make_shared<Descriptor>(fd), path, false, {}};
        if (::fstat(fd, &held.st) != 0)
            return failed(errno);
        if (seen && (seen->st_dev != held.st.st_dev || seen->st_ino != held.st.st_ino))
            return failed(ENOENT);
        const bool inShared = !m_stack.empty() && m_stack.back().shared;
        if (!judgeStat(held.st, fd, path, as, inShared, &held.shared))
            return false;
        m_stack.push_back(std::move(held));
        return true;
    }

    bool judgeListFile(const Held &folder, const QByteArray &name, const struct stat &seen,
                       const QByteArray &path)
    {
        Descriptor file(
            ::openat(folder.fd->get(), name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (file.get() < 0)
            return failed(errno);
        struct stat st {
        };
        if (::fstat(file.get(), &st) != 0)
            return failed(errno);
        if (seen.st_dev != st.st_dev || seen.st_ino != st.st_ino)
            return failed(ENOENT);
        return judgeStat(st, file.get(), path, Role::List, folder.shared);
    }

    bool judgeStat(const struct stat &st, int fd, const QByteArray &path, Role role, bool inShared,
                   bool *shared = nullptr)
    {
        TrustLook look{st.st_uid, st.st_gid, st.st_mode, false, false};
        if (!S_ISLNK(st.st_mode)) {
            look.acl = fd >= 0 && hasAcl(fd);
            look.privateGroup = isPrivate(st.st_gid);
        }
        const TrustVerdict verdict = JudgeTrust(look, m_user, inShared, role == Role::List);
        if (verdict.fault != TrustFault::None) {
            m_refusal = messageFor({role, path, verdict.fault, look, st.st_dev});
            return false;
        }
        if (shared)
            *shared = verdict.shared;
        return true;
    }

    static bool hasAcl(int fd)
    {
        // A descriptor of O_PATH takes no xattr calls of its own; its /proc name does.
        const QByteArray name = "/proc/self/fd/" + QByteArray::number(fd);
        return ::getxattr(name.constData(), "system.posix_acl_access", nullptr, 0) > 0;
    }

    bool isPrivate(gid_t gid)
    {
        auto known = m_private.constFind(gid);
        if (known == m_private.cend())
            known = m_private.insert(gid, IsPrivateGroup(gid, m_user));
        return *known;
    }

    bool failed(int error)
    {
        m_refusal = LoadError::fromErrno(error, m_listPath).message();
        return false;
    }

    QString m_listPath;
    QByteArray m_containerText;
    std::vector<Held> m_stack; // from the root down to the folder reached
    bool m_list = false;       // the path resolved is the list's
    bool m_linked = false;     // a link was followed on the way
    uid_t m_user = ::geteuid();
    QHash<gid_t, bool> m_private;
    QString m_refusal;
};

} // namespace

TrustVerdict JudgeTrust(const TrustLook &look, uid_t user, bool inShared, bool list)
{
    TrustVerdict verdict;
    if (!trustedOwner(look.owner, user)) {
        verdict.fault = TrustFault::OwnedByOther;
        return verdict;
    }
    // Only the sticky bit keeps others from renaming what lies in a shared folder, and only
    // from what is not theirs; the list there is the user's own, not merely root's.
    if (inShared && list && look.owner != user) {
        verdict.fault = TrustFault::NotOwnInShared;
        return verdict;
    }
    // A link's bits mean nothing; its owner and its folder decide.
    if (S_ISLNK(look.mode))
        return verdict;
    TrustFault fault = TrustFault::None;
    if (isOthersWrite(look, fault)) {
        if (S_ISDIR(look.mode) && (look.mode & S_ISVTX))
            verdict.shared = true;
        else
            verdict.fault = fault;
    }
    return verdict;
}

bool IsTrustedOwner(uid_t owner)
{
    return trustedOwner(owner, ::geteuid());
}

bool IsPrivateGroup(gid_t gid, uid_t user)
{
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd *found = nullptr;
    if (::getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
        found->pw_gid != gid)
        return false;
    const QByteArray name = found->pw_name;
    std::vector<char> groupBuffer(65536);
    group groupEntry{};
    group *groupFound = nullptr;
    if (::getgrgid_r(gid, &groupEntry, groupBuffer.data(), groupBuffer.size(), &groupFound) != 0 ||
        !groupFound || name != groupFound->gr_name)
        return false;
    for (char **member = groupFound->gr_mem; member && *member; ++member) {
        if (name != *member)
            return false;
    }
    // Another account with it as its primary group is a member too, unlisted.
    bool alone = true;
    ::setpwent();
    std::vector<char> other(16384);
    passwd otherEntry{};
    passwd *next = nullptr;
    while (::getpwent_r(&otherEntry, other.data(), other.size(), &next) == 0 && next) {
        if (next->pw_gid == gid && next->pw_uid != user) {
            alone = false;
            break;
        }
    }
    ::endpwent();
    return alone;
}

QString ListTrustRefusal(const QString &listPath, const QString &workDir)
{
    TrustWalk walk(listPath);
    const QString listFolder = QFileInfo(listPath).absolutePath();
    if (QFileInfo(workDir).absoluteFilePath() != listFolder &&
        !walk.resolve(workDir, false, workDir))
        return walk.refusal();
    if (!walk.resolve(listPath, true, listFolder))
        return walk.refusal();
    return QString();
}
