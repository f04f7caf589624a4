#pragma once

#include <QByteArray>
#include <QSet>
#include <QString>

#include <sys/stat.h>

// The copy of one file, in the steps that let many copies reach the disk together: stage
// writes the new file whole, with the source's bits and times, under a hidden name beside its
// target and changes nothing at the target; sync puts it on the disk; place renames it over
// the target. Unless placed, the hidden file is removed again, so a failure at any step leaves
// the target exactly as it was.
class StagedFile
{
public:
    enum class Result {
        Failed,
        Staged,
        InPlace, // to already is the same file as from: nothing to do
    };

    StagedFile() = default;
    StagedFile(const StagedFile &) = delete;
    StagedFile &operator=(const StagedFile &) = delete;
    ~StagedFile();

    Result stage(const QString &from, const QString &to);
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
    // place leaves the staged file, so it may be tried again; error() tells why it failed.
    bool place(Over over = Over::Replace);

    int fd() const { return m_fd; }
    const QByteArray &target() const { return m_target; } // links followed
    const QByteArray &temporary() const { return m_temporary; }
    const QByteArray &folder() const { return m_folder; }
    bool replaces() const { return m_replaces; } // a file was at target when staging began
    // What was at target when staging began (lstat, links followed); only when replaces().
    const struct stat &targetBefore() const { return m_targetBefore; }

private:
    Result failed(int error);

    int m_fd = -1;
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

// The call FlushFolder makes on the open folder, fsync unless replaced; tests put one in its
// place that fails. nullptr puts fsync back.
using FolderSync = int (*)(int fd, const QByteArray &folder);
void SetFolderSync(FolderSync sync);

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

    // Copies content, permission bits and modification time of from over to. True when the
    // new file is whole at to and its data is on the disk; its folder entry follows with
    // flushFolders.
    bool copy(const QString &from, const QString &to);

    // Flushes every folder that received a copy since the last call. False when one of them
    // may not have reached the disk.
    bool flushFolders();

private:
    QSet<QString> m_touchedFolders;
};
