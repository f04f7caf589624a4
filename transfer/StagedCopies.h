#pragma once

#include "transfer/LeftoverTemporaries.h"
#include "transfer/StagedFile.h"

#include <QList>
#include <QString>

#include <memory>

#include <sys/stat.h>

// Copies made as StagedFile makes them, many at a time, so that they reach the disk together:
// stage writes each new file whole beside its target and changes nothing there; commit puts
// every staged file on the disk, renames each over its target and flushes their folders,
// either while the caller waits or on a thread of its own while the next copies are staged.
// A failure at any step leaves the target exactly as it was.
class StagedCopies
{
public:
    using Stage = StagedFile::Result;

    explicit StagedCopies(
        std::shared_ptr<const FileOperations> operations = FileOperations::System());
    StagedCopies(const StagedCopies &) = delete;
    StagedCopies &operator=(const StagedCopies &) = delete;
    // Drops whatever is still staged: the targets stay as they were.
    ~StagedCopies();

    enum class Committed {
        Placed, // in place and, with its folder entry, on the disk
        Failed, // the target is as it was, or may not survive a power cut
        Older,  // the target changed since staging and is now newer than the copy: dropped
    };

    // answer: where the commit of a staged copy writes how it went; it must stay in place
    // until that commit has returned (commit, finishCommit) or the copies are dropped.
    // within, opened: as for StagedFile::stage.
    Stage stage(const QString &from, const QString &to, Committed *answer,
                Direction direction = Direction::ToContainer, const PathLook *seenFrom = nullptr,
                const PathLook *seenTo = nullptr, bool sourceKeepsModes = true,
                const HeldFolder *within = nullptr, Descriptor opened = Descriptor());
    // The error number of the last failed stage, 0 when it had none.
    int lastError() const;
    // The last stage found its target needing nothing at all (StagedFile::keptWhole).
    bool lastKeptWhole() const;
    // And a backup would find the pair so too (StagedFile::keptWholeForBackup).
    bool lastKeptWholeForBackup() const;
    qsizetype size() const; // staged, not counting those being committed
    // Staged or being committed.
    qsizetype waiting() const;

    // Removes what killed copies left in folder, for any target (see LeftoverTemporaries);
    // each folder is read once for this and for the copies staged into it.
    void removeLeftoversIn(const HeldFolder &folder);

    // True when a look at path (a probe, or a copy from or to it) could tell the staged
    // copies from copies in place: their targets, their hidden files, their folders' times,
    // or anything reached through a link or a wildcard while something is staged. A staged
    // file without a name (O_TMPFILE) gets its hidden one only inside commit, where nothing
    // looks. seen: the path's lstat, just taken; null when it found nothing.
    bool mayObserve(const QString &path, const struct stat *seen);

    // Answers every staged copy. Right before its rename, each copy
    // looks at its target again: a target that appeared, vanished or changed since staging
    // is judged afresh by the age rule, and a file that appeared is never replaced unjudged.
    // Also finishes a commit begun by startCommit.
    void commit();
    // Begins the commit of what is staged on a thread of its own and returns at once, once
    // an earlier one has finished; finishCommit waits for it, its copies then answered. Meanwhile
    // more copies may be staged, and mayObserve watches the copies being committed too.
    void startCommit();
    void finishCommit();
    // A commit begun by startCommit is still under way.
    bool committing() const;
    // Whether what is staged is worth a commit of its own now. Where one sync writes the whole
    // device (exfat-fuse, whose one thread does nothing else meanwhile), each commit costs two
    // flushes of the device: there a batch waits until it is large or has waited a while.
    bool worthCommitting() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};
