#pragma once

#include <QList>
#include <QSet>
#include <QString>

#include <memory>

// Copies files for one pass. Every copy replaces its target atomically, so a failed copy
// leaves the previous file exactly as it was; the folders that received copies are flushed
// once, when the pass is done.
class FileCopier
{
public:
    FileCopier() = default;
    FileCopier(const FileCopier &) = delete;
    FileCopier &operator=(const FileCopier &) = delete;
    ~FileCopier();

    // Copies content, permission bits and modification time of from over to. True when the
    // new file is whole at to and its data is on the disk.
    bool copy(const QString &from, const QString &to);

    // Flushes every folder that received a copy since the last call.
    void flushFolders();

private:
    QSet<QString> m_touchedFolders;
};

// Copies made the same way as FileCopier's, in two steps so that many of them reach the disk
// together: stage writes the new file whole, with its bits and times, under a hidden name
// beside its target, and changes nothing at the target; commit puts every staged file on
// the disk, renames each over its target and flushes their folders. A failure at any step
// leaves the target exactly as it was.
class StagedCopies
{
public:
    enum class Stage {
        Failed,
        Staged,
        InPlace, // to already is the same file as from: nothing to do
    };

    StagedCopies();
    StagedCopies(const StagedCopies &) = delete;
    StagedCopies &operator=(const StagedCopies &) = delete;
    // Drops whatever is still staged: the targets stay as they were.
    ~StagedCopies();

    Stage stage(const QString &from, const QString &to);
    // The error number of the last failed stage, 0 when it had none.
    int lastError() const;
    qsizetype size() const;

    // True when a look at path (a probe, or a copy from or to it) could tell the staged
    // copies from copies in place: their targets, their hidden files, their folders' times,
    // or anything reached through a link or a wildcard while something is staged.
    bool mayObserve(const QString &path);

    // One answer per staged copy, in staging order: true when it is now in place and, with
    // its folder entry, on the disk.
    QList<bool> commit();

private:
    struct Private;
    std::unique_ptr<Private> d;
};
