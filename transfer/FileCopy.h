#pragma once

#include "transfer/Direction.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>

#include <sys/stat.h>
#include <sys/types.h>

class LeftoverTemporaries;

// The copy of one file, in the steps that let many copies reach the disk together: stage
// writes the new file whole, with its bits and times, beside its target and changes nothing
// at the target; sync puts it on the disk; place gives it the target's name. The new file has
// no name until then where the file system allows (O_TMPFILE), otherwise a hidden one; unless
// placed, it is gone again, so a failure at any step leaves the target exactly as it was.
class StagedFile
{
public:
    enum class Result {
        Failed,
        Staged,
        InPlace, // to already is from, or holds its bytes and all else it would get: nothing to do
    };

    StagedFile() = default;
    StagedFile(const StagedFile &) = delete;
    StagedFile &operator=(const StagedFile &) = delete;
    ~StagedFile();

    // Backing up, the new file takes the source's bits; restoring, it keeps those of the file
    // it replaces, and a new file takes the copy's bits under the umask, or 0666 under the
    // umask when the copy's folder keeps no modes (sourceKeepsModes false). Hidden files that
    // killed copies left for the target are removed first (found through leftovers, when
    // given, so that a folder is read once for many copies).
    // What the caller has just seen of both paths, so that they are not looked at again.
    struct Seen {
        bool sourceFound = false;
        struct stat source = {}; // stat, links followed
        int targetError = 0;     // errno of the target's lstat, 0 when it found something
        struct stat target = {}; // lstat
    };
    Result stage(const QString &from, const QString &to,
                 Direction direction = Direction::ToContainer,
                 LeftoverTemporaries *leftovers = nullptr, const Seen *seen = nullptr,
                 bool sourceKeepsModes = true);
    // The error number of a failed stage, 0 when no call failed.
    int error() const { return m_error; }

    // The whole file, bits and times included, so that a copy found after a power cut carries
    // the times that the next pass compares.
    bool sync() const;
    // What place does when it finds a file at the target.
    enum class Over {
        Replace,
        NothingThere, // fails with EEXIST instead, where the file system can tell
    };
    // Only after sync: the rename must never reach the disk ahead of the data. A failed
    // place leaves no name behind; only when Over::NothingThere finds a file (EEXIST) does the
    // staged file stay, to be tried again. error() tells why it failed.
    bool place(Over over = Over::Replace);

    int fd() const { return m_fd; }
    const QByteArray &target() const { return m_target; } // links followed
    // The hidden name of the new file, empty while it has none.
    const QByteArray &temporary() const { return m_temporary; }
    const QByteArray &folder() const { return m_folder; }
    bool replaces() const { return m_replaces; } // a file was at target when staging began
    // The target already held the source's bytes and was kept, with only its times, bits or
    // attributes set: fd() is the target itself, and place has nothing to rename.
    bool inPlace() const { return m_inPlace; }
    // After InPlace: the target was found to need nothing at all, bytes, bits, attributes and
    // times alike (not merely a read-only file left with its times).
    bool keptWhole() const { return m_keptWhole; }
    // What was at target when staging began (lstat, links followed); only when replaces().
    const struct stat &targetBefore() const { return m_targetBefore; }

private:
    Result failed(int error);
    // When the target already holds the source's bytes, keeps it, adjusted: InPlace when
    // nothing had to change, Staged when something did, Failed when a read-only file's times
    // cannot be set. Nothing when a new file is to be made instead.
    std::optional<Result> keepIfSame(int source, const struct stat &fromStat,
                                     const QByteArray &toPath, const struct stat &toStat,
                                     Direction direction, bool replaceable);
    bool openTemporary(const QByteArray &name);
    void dropTemporary();
    bool linkAnonymous(const QByteArray &at);

    int m_fd = -1;
    bool m_anonymous = false; // O_TMPFILE: no name until placed
    bool m_inPlace = false;
    bool m_keptWhole = false;
    int m_error = 0;
    QByteArray m_temporary;
    QByteArray m_target;
    QByteArray m_folder;
    bool m_replaces = false;
    struct stat m_targetBefore = {};
};

// The folder part of an encoded path ("." when there is none), and the name after it.
QByteArray FolderOf(const QByteArray &path);
QByteArray NameOf(const QByteArray &path);

// Flushes a folder's entries to the disk. False when they may not have reached it.
bool FlushFolder(const QByteArray &folder);

// False for an append-only or immutable folder (chattr +a, +i): a name made there could never
// be removed again, nor a file there be renamed over.
bool FolderTakesNamesBack(const QByteArray &folder);

// The start of every hidden name that a copy to a target of this name uses: the name is cut,
// on a character boundary, so that six more characters keep to the folder's name limit.
QByteArray TemporaryPrefix(const QByteArray &name);

// The hidden files that killed copies left behind, each folder read once: a pass that copies
// many files into one folder must not read it again for each of them. A leftover is a
// regular file of ours, named as a copy to that target names its hidden file, that no copy
// holds open (the copies keep a lock on theirs).
class LeftoverTemporaries
{
public:
    void removeFor(const QByteArray &folder, const QByteArray &name);
    // Every leftover in the folder, whichever target it was for: a killed copy's target may
    // have left the list since.
    void removeAllIn(const QByteArray &folder);

private:
    struct Folder {
        QHash<QByteArray, QList<QByteArray>> byPrefix; // not yet removed
        std::optional<uid_t> mountOwner; // where the file system shows the mount's owner
    };
    Folder *folder(const QByteArray &folder);
    QHash<QPair<quint64, quint64>, Folder> m_folders;
    QHash<QByteArray, std::optional<QPair<quint64, quint64>>> m_ids;
};

// Where tests put a fault, a change of the source or a smaller limit into a copy. Process-wide
// and set only while no copy runs; the defaults are the system's own calls.
struct CopySeams {
    // Opens an anonymous file in the folder (O_TMPFILE); -1 with errno when refused.
    int (*openAnonymous)(const char *folder, mode_t mode);
    int (*changeMode)(int fd, mode_t mode);
    // Called once the source is open and its size taken, before each reading of its content:
    // the comparison with a target of the same size, and every attempt at the copy.
    void (*sourceOpened)(int fd);
    // The most read from a file that reports no size (/proc, /sys) before the copy fails.
    off_t unsizedLimit;
    // The call FlushFolder makes on the open folder.
    int (*syncFolder)(int fd, const QByteArray &folder);
    // Puts everything written on fd's file system on the disk (syncfs).
    int (*syncFileSystem)(int fd);
    // Puts one new file on the disk (fsync).
    int (*syncFile)(int fd);
};
CopySeams &FileCopySeams();

// Copies files one at a time. Every copy replaces its target atomically, so a failed copy
// leaves the previous file exactly as it was; the folders that received copies are flushed
// once, when the copier is done.
class FileCopier
{
public:
    FileCopier() = default;
    FileCopier(const FileCopier &) = delete;
    FileCopier &operator=(const FileCopier &) = delete;
    ~FileCopier();

    // Copies content, permission bits and modification time of from over to, as
    // StagedFile::stage does. True when the new file is whole at to and its data is on the disk;
    // its folder entry follows with flushFolders.
    bool copy(const QString &from, const QString &to, Direction direction = Direction::ToContainer);

    // Flushes every folder that received a copy since the last call. False when one of them
    // may not have reached the disk.
    bool flushFolders();

private:
    QSet<QString> m_touchedFolders;
    LeftoverTemporaries m_leftovers;
};
