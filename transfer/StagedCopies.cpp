#include "transfer/StagedCopies.h"

#include "entries/FileSystemKind.h"
#include "transfer/Descriptor.h"
#include "transfer/FileLook.h"
#include "transfer/FileProbes.h"
#include "transfer/FolderPaths.h"
#include "transfer/PathForm.h"
#include "transfer/PathIdentity.h"
#include "transfer/ThreadSanitizer.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFuture>
#include <QHash>
#include <QSet>
#include <QSysInfo>
#include <QThreadPool>
#include <QVersionNumber>
#include <QtConcurrent/QtConcurrentMap>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <numeric>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace
{

// How names in a folder compare, which decides how closely staged copies must be watched:
// Exact, AsciiFold, Folded or Unknowable, once a folder's marks are read.
using Names = FileSystemKind::Names;
using SyncReach = FileSystemKind::SyncReach;

// How far one sync reaches there (FileSystemKind::sync): syncfs only where the kernel reports
// its write-back errors.
SyncReach syncReachOf(const FileSystemKind &kind)
{
    // Before Linux 5.8, syncfs did not report write-back errors.
    static const bool reportsErrors =
        QVersionNumber::fromString(QSysInfo::kernelVersion()) >= QVersionNumber(5, 8);
    if (kind.sync == SyncReach::FileSystem && !reportsErrors)
        return SyncReach::EachFile;
    return kind.sync;
}

struct FileSystem {
    Names names;
    SyncReach sync;
};

Names namesIn(const QByteArray &folder, const FileSystemKind &kind)
{
    if (kind.names != Names::MarkedFolds)
        return kind.names;
    Descriptor dir(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    int flags = 0;
    if (dir.get() >= 0 && ::ioctl(dir.get(), FS_IOC_GETFLAGS, &flags) == 0)
        return (flags & FS_CASEFOLD_FL) ? Names::Unknowable : Names::Exact;
    return kind.foldsOnlyWithFlags && errno == ENOTTY ? Names::Exact : Names::Unknowable;
}

FileSystem fileSystemOf(const QByteArray &folder, dev_t device)
{
    struct statfs fs;
    if (::statfs(folder.constData(), &fs) != 0)
        return {Names::Unknowable, SyncReach::EachFile};
    const FileSystemKind kind = KindOfFileSystem(fs, device);
    return {namesIn(folder, kind), syncReachOf(kind)};
}

QByteArray foldedName(const QByteArray &name, Names names)
{
    switch (names) {
    case Names::AsciiFold:
        return name.toLower();
    case Names::Folded:
        return FoldedName(name);
    default:
        return name;
    }
}

bool sameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && SameLook(a, b);
}

using Committed = StagedCopies::Committed;

// The age rule and the staging's own checks, applied to what is at the target now.
std::optional<Committed> judge(const StagedFile &staged, const struct stat &now, int offset)
{
    if (!S_ISREG(now.st_mode) || !(now.st_mode & S_IWUSR))
        return Committed::Failed;
    struct stat copy;
    if (::fstat(staged.fd(), &copy) != 0)
        return Committed::Failed;
    if (!IsTimeNotOlder(copy.st_mtim.tv_sec, now.st_mtim.tv_sec, offset))
        return Committed::Older;
    return std::nullopt;
}

// Renames the staged file over its target unless what is there now refuses it.
Committed placeChecked(StagedFile &staged, int offset, int &held)
{
    // Looked at in the folder it was staged in, which is where it is renamed.
    const int folder = staged.heldFolder().fd();
    const char *name = staged.targetName().constData();
    struct stat now;
    if (staged.inPlace()) {
        // Kept with its inode: it must still be the file that was found holding the bytes.
        // Written to since, it holds them no more, and there is no new file to put instead;
        // the age rule still tells a newer file.
        const struct stat &kept = staged.targetBefore();
        if (::fstatat(folder, name, &now, AT_SYMLINK_NOFOLLOW) != 0 || !sameFile(now, kept)) {
            const bool newer = S_ISREG(now.st_mode) && kept.st_dev == now.st_dev &&
                               !IsTimeNotOlder(kept.st_mtim.tv_sec, now.st_mtim.tv_sec, offset);
            return newer ? Committed::Older : Committed::Failed;
        }
        return staged.place() ? Committed::Placed : Committed::Failed;
    }
    for (int tries = 0; tries < 2; ++tries) {
        if (::fstatat(folder, name, &now, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT)
                return Committed::Failed;
            if (staged.place(StagedFile::Over::NothingThere))
                return Committed::Placed;
            if (staged.error() != EEXIST)
                return Committed::Failed;
            continue; // it appeared just now: look at it
        }
        if (!staged.replaces() || !sameFile(now, staged.targetBefore())) {
            if (std::optional<Committed> refused = judge(staged, now, offset))
                return *refused;
        }
        // A file being replaced is held over its rename, so that freeing its blocks, which
        // reads the disk's maps of free space, happens on the threads together instead of
        // inside each rename, one after another.
        held = ::openat(folder, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
        return staged.place() ? Committed::Placed : Committed::Failed;
    }
    return Committed::Failed;
}

} // namespace

struct StagedCopies::Private {
    struct Folder {
        FileSystem fileSystem;
        QSet<QByteArray> taken; // targets and hidden files, folded
    };

    // Copies that are committed together.
    struct Batch {
        QElapsedTimer begun; // since its first file was staged
        std::vector<std::unique_ptr<StagedFile>> files;
        std::vector<FolderIdentity> folderOfFile; // of each staged file
        std::vector<Committed *> answers;         // of each staged file
        QHash<FolderIdentity, Folder> folders;    // only those holding staged files
        bool empty() const { return files.empty(); }
    };

    std::shared_ptr<const FileOperations> operations;
    Batch staged;
    // The batch being committed on commits while the next one is staged; the staged one
    // waits for it whenever a look could tell its files from copies in place.
    Batch committing;
    QFuture<void> running;
    std::atomic<bool> dropping = false;
    QThreadPool commits;
    QHash<FolderIdentity, FileSystem> fileSystems;
    // The folders looked up since the last commit, for the copies and their leftovers alike.
    FolderIdentities folderIds;
    LeftoverTemporaries leftovers;
    // The folders the staged copies write in, shared among them.
    HeldFolders heldFolders;
    // Threads for calls that wait for the disk: waiting together, they let the disk serve
    // them together.
    QThreadPool pool;
    int lastError = 0;
    bool lastKeptWhole = false;
    bool lastKeptWholeForBackup = false;

    explicit Private(std::shared_ptr<const FileOperations> operations)
        : operations(std::move(operations))
    {
        pool.setMaxThreadCount(8);
        commits.setMaxThreadCount(1);
    }

    ~Private()
    {
        // Copies not yet renamed are dropped; one being renamed is finished.
        dropping = true;
        running.waitForFinished();
        ThreadSanitizer::acquired(&committing);
    }

    // Runs work(0) ... work(count - 1) on the pool, and returns once all have returned.
    template <typename Work> void runAll(qsizetype count, Work work)
    {
        if (count == 1) {
            work(0);
            return;
        }
        std::vector<qsizetype> items(static_cast<size_t>(count));
        std::iota(items.begin(), items.end(), 0);
        QtConcurrent::blockingMap(&pool, items, [&](qsizetype i) {
            work(i);
            ThreadSanitizer::released(&items);
        });
        ThreadSanitizer::acquired(&items);
    }

    FileSystem fileSystemOfFolder(const FolderIdentity &id, const QByteArray &folder)
    {
        auto known = fileSystems.constFind(id);
        if (known == fileSystems.constEnd())
            known = fileSystems.insert(id, fileSystemOf(folder, id.device));
        return *known;
    }

    std::optional<FolderIdentity> folderId(const QByteArray &folder)
    {
        return folderIds.of(folder);
    }

    // Puts every staged file on the disk, with one syncfs for each file system that can do
    // it for all of them, and with an fsync of each file elsewhere or where syncfs failed.
    std::vector<char> syncAll(Batch &batch);
    // Answers each copy of the batch through its answer.
    void commitBatch(Batch &batch);
    // Flushes each folder renamed into, whether it reached the disk; where one flush writes
    // the whole device, the first folder's there stands for the others.
    std::vector<char> flushFolders(const Batch &batch, const QList<FolderIdentity> &folders,
                                   const std::vector<const HeldFolder *> &held);
    // Puts the files on devices whose every fsync writes the whole device on the disk, one
    // fsync a device; those that this may not have put there go to alone.
    void syncSharingDevice(const Batch &batch, const QHash<dev_t, std::vector<size_t>> &sharing,
                           std::vector<char> &synced, std::vector<qsizetype> &alone);
    void finishCommitting()
    {
        if (!running.isValid())
            return;
        running.waitForFinished();
        ThreadSanitizer::acquired(&committing);
        running = {};
        committing = {};
    }
    bool mayObserve(const Batch &batch, const QByteArray &bytes, const QByteArray &name,
                    const struct stat *seen);
};

StagedCopies::StagedCopies(std::shared_ptr<const FileOperations> operations)
    : d(std::make_unique<Private>(std::move(operations)))
{
}

StagedCopies::~StagedCopies() = default;

StagedCopies::Stage StagedCopies::stage(const QString &from, const QString &to, Committed *answer,
                                        Direction direction, const PathLook *seenFrom,
                                        const PathLook *seenTo, bool sourceKeepsModes,
                                        const HeldFolder *within, Descriptor opened)
{
    auto staged = std::make_unique<StagedFile>(d->operations);
    const Stage stage = staged->stage(from, to, direction, &d->leftovers, seenFrom, seenTo,
                                      sourceKeepsModes, within, &d->heldFolders, std::move(opened));
    d->lastError = staged->error();
    d->lastKeptWhole = stage == Stage::InPlace && staged->keptWhole();
    d->lastKeptWholeForBackup = d->lastKeptWhole && staged->keptWholeForBackup();
    if (stage != Stage::Staged)
        return stage;
    // The folder it is written in, whatever its path leads to now.
    const FolderIdentity id = staged->heldFolder().id();
    auto folder = d->staged.folders.find(id);
    if (folder == d->staged.folders.end())
        folder = d->staged.folders.insert(id, {d->fileSystemOfFolder(id, staged->folder()), {}});
    const Names names = folder->fileSystem.names;
    if (d->staged.empty())
        d->staged.begun.start();
    folder->taken.insert(foldedName(NameOf(staged->target()), names));
    if (!staged->temporary().isEmpty())
        folder->taken.insert(foldedName(NameOf(staged->temporary()), names));
    d->staged.files.push_back(std::move(staged));
    d->staged.folderOfFile.push_back(id);
    d->staged.answers.push_back(answer);
    return Stage::Staged;
}

bool StagedCopies::lastKeptWholeForBackup() const
{
    return d->lastKeptWholeForBackup;
}

int StagedCopies::lastError() const
{
    return d->lastError;
}

bool StagedCopies::lastKeptWhole() const
{
    return d->lastKeptWhole;
}

qsizetype StagedCopies::size() const
{
    return qsizetype(d->staged.files.size());
}

qsizetype StagedCopies::waiting() const
{
    return qsizetype(d->staged.files.size() + d->committing.files.size());
}

void StagedCopies::removeLeftoversIn(const HeldFolder &folder)
{
    d->leftovers.removeAllIn(folder);
}

bool StagedCopies::mayObserve(const QString &path, const struct stat *seen)
{
    if (d->staged.empty() && d->committing.empty())
        return false;
    const QByteArray bytes = QFile::encodeName(path);
    const QByteArray name = NameOf(bytes);
    return d->mayObserve(d->staged, bytes, name, seen) ||
           d->mayObserve(d->committing, bytes, name, seen);
}

bool StagedCopies::Private::mayObserve(const Batch &batch, const QByteArray &bytes,
                                       const QByteArray &name, const struct stat *seen)
{
    if (batch.empty())
        return false;
    switch (FormOfPath(bytes)) {
    case PathForm::Nothing: // nothing a copy could make
        return false;
    case PathForm::Pattern: // a search reads the whole folder, hidden files included
        return true;
    case PathForm::Name:
        break;
    }
    if (seen) {
        if (S_ISLNK(seen->st_mode))
            return true;
        // A folder's time moves when files are renamed into it.
        if (S_ISDIR(seen->st_mode) &&
            batch.folders.contains(FolderIdentity{seen->st_dev, seen->st_ino}))
            return true;
    }
    // No such folder: nothing staged can be in it either, since staging makes no folders.
    const std::optional<FolderIdentity> id = folderId(FolderOf(bytes));
    if (!id)
        return false;
    const auto folder = batch.folders.constFind(*id);
    if (folder == batch.folders.constEnd())
        return false;
    const Names names = folder->fileSystem.names;
    return names == Names::Unknowable || folder->taken.contains(foldedName(name, names));
}

void StagedCopies::commit()
{
    d->finishCommitting();
    d->folderIds.forget();
    d->heldFolders.forget();
    d->commitBatch(d->staged);
    d->staged = {};
}

void StagedCopies::startCommit()
{
    Q_ASSERT(!d->running.isValid()); // finished first
    d->folderIds.forget();
    d->heldFolders.forget();
    if (d->staged.empty())
        return;
    d->committing = std::exchange(d->staged, {});
    d->running = QtConcurrent::run(&d->commits, [this] {
        d->commitBatch(d->committing);
        ThreadSanitizer::released(&d->committing);
    });
}

void StagedCopies::finishCommit()
{
    d->finishCommitting();
}

bool StagedCopies::committing() const
{
    return d->running.isValid() && !d->running.isFinished();
}

bool StagedCopies::worthCommitting() const
{
    // Every commit syncs its file system and flushes each folder it renamed into, so a batch
    // waits until it is large or has waited a while: copies from a slow source (a stick's,
    // read through its driver) would otherwise make one commit of every few files, each
    // flushing every folder they went to. Where one sync writes the whole device (exfat-fuse,
    // whose one thread does nothing else meanwhile), a commit costs two flushes of the device
    // and a few milliseconds of the driver's time, like some dozens of copies.
    constexpr size_t EnoughOnDevice = 256;
    constexpr size_t Enough = 512;      // as many as a pass stages before it commits in any case
    constexpr qint64 LongestWait = 200; // ms: the lines still show a few times a second
    const Private::Batch &batch = d->staged;
    if (batch.empty())
        return false;
    const bool wholeDeviceOnly =
        std::all_of(batch.folders.cbegin(), batch.folders.cend(), [](const Private::Folder &f) {
            return f.fileSystem.sync == SyncReach::Device;
        });
    return batch.files.size() >= (wholeDeviceOnly ? EnoughOnDevice : Enough) ||
           batch.begun.hasExpired(LongestWait);
}

void StagedCopies::Private::commitBatch(Batch &batch)
{
    const qsizetype count = qsizetype(batch.files.size());
    if (count == 0)
        return;
    QList<Committed> committed(count, Committed::Failed);

    const std::vector<char> synced = syncAll(batch);

    std::vector<int> replaced(size_t(count), -1);
    // The folders renamed into, as held by their first copy.
    QList<FolderIdentity> folders;
    std::vector<const HeldFolder *> heldFolders;
    const int offset = CurrentUtcOffset();
    // A folder that its path no longer leads to (moved away, or swapped for a link) gets
    // nothing: the copy would land where its line does not say.
    QHash<FolderIdentity, bool> stillThere;
    const auto reached = [&](const HeldFolder &folder) {
        auto known = stillThere.constFind(folder.id());
        if (known == stillThere.constEnd())
            known = stillThere.insert(folder.id(), FolderIdentityOf(folder.path()) == folder.id());
        return *known;
    };
    for (qsizetype i = 0; i < count; ++i) {
        StagedFile &staged = *batch.files[size_t(i)];
        if (synced[size_t(i)] && !dropping && (staged.inPlace() || reached(staged.heldFolder())))
            committed[i] = placeChecked(staged, offset, replaced[size_t(i)]);
        // A file kept in place changed no folder entry.
        if (committed[i] == Committed::Placed && !staged.inPlace() &&
            !folders.contains(staged.heldFolder().id())) {
            folders.append(staged.heldFolder().id());
            heldFolders.push_back(&staged.heldFolder());
        }
    }
    const std::vector<char> flushed = flushFolders(batch, folders, heldFolders);
    runAll(count, [&](qsizetype i) {
        if (replaced[size_t(i)] >= 0)
            ::close(replaced[size_t(i)]);
    });
    // A copy whose folder entry may not be on the disk may not survive a power cut.
    for (qsizetype i = 0; i < count; ++i) {
        const qsizetype folder = folders.indexOf(batch.files[size_t(i)]->heldFolder().id());
        if (committed[i] == Committed::Placed && folder >= 0 && !flushed[size_t(folder)])
            committed[i] = Committed::Failed;
        if (Committed *answer = batch.answers[size_t(i)])
            *answer = committed[i];
    }
}

std::vector<char> StagedCopies::Private::flushFolders(const Batch &batch,
                                                      const QList<FolderIdentity> &folders,
                                                      const std::vector<const HeldFolder *> &held)
{
    std::vector<qsizetype> flushedWith(size_t(folders.size()));
    std::vector<qsizetype> flushing;
    QHash<dev_t, qsizetype> deviceFlushed;
    for (qsizetype k = 0; k < folders.size(); ++k) {
        const FolderIdentity &id = folders[k];
        const bool wholeDevice = batch.folders.value(id).fileSystem.sync == SyncReach::Device;
        const auto first = deviceFlushed.constFind(id.device);
        if (wholeDevice && first != deviceFlushed.constEnd()) {
            flushedWith[size_t(k)] = *first;
            continue;
        }
        if (wholeDevice)
            deviceFlushed.insert(id.device, k);
        flushedWith[size_t(k)] = k;
        flushing.push_back(k);
    }
    std::vector<char> flushed(size_t(folders.size()), 0);
    if (!flushing.empty())
        runAll(qsizetype(flushing.size()), [&](qsizetype at) {
            const size_t k = size_t(flushing[size_t(at)]);
            flushed[k] = FlushFolder(*held[k], *operations);
        });
    for (size_t k = 0; k < flushed.size(); ++k)
        flushed[k] = flushed[size_t(flushedWith[k])];
    return flushed;
}

void StagedCopies::Private::syncSharingDevice(const Batch &batch,
                                              const QHash<dev_t, std::vector<size_t>> &sharing,
                                              std::vector<char> &synced,
                                              std::vector<qsizetype> &alone)
{
    // Each file's pages are handed to the driver first (the kernel may hold some), then one
    // fsync writes them all, with every folder entry and map the driver holds. A file whose
    // pages failed has had its error told, so no later sync of its own can be trusted: it
    // fails. When the one fsync fails (the driver's answer, which it gives again), each
    // file's own fsync decides.
    const auto &files = batch.files;
    for (auto device = sharing.cbegin(); device != sharing.cend(); ++device) {
        std::vector<size_t> handed;
        for (const size_t i : *device) {
            if (::sync_file_range(files[i]->fd(), 0, 0,
                                  SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                                      SYNC_FILE_RANGE_WAIT_AFTER) == 0)
                handed.push_back(i);
        }
        if (handed.empty())
            continue;
        const bool all = files[handed.back()]->sync();
        for (const size_t i : handed) {
            if (all)
                synced[i] = 1;
            else
                alone.push_back(qsizetype(i));
        }
    }
}

std::vector<char> StagedCopies::Private::syncAll(Batch &batch)
{
    const auto &files = batch.files;
    const auto &folderOfFile = batch.folderOfFile;
    const auto &folders = batch.folders;
    const size_t count = files.size();
    std::vector<char> synced(count, 0);
    // The first staged file of each device: it was opened before any of the others was
    // written, so its syncfs reports every write-back error that can have touched them.
    QHash<dev_t, int> firstOnDevice;
    // The files on each device whose every fsync writes the whole device.
    QHash<dev_t, std::vector<size_t>> sharingOneSync;
    std::vector<qsizetype> alone;
    for (size_t i = 0; i < count; ++i) {
        switch (folders.value(folderOfFile[i]).fileSystem.sync) {
        case SyncReach::FileSystem:
            if (!firstOnDevice.contains(folderOfFile[i].device))
                firstOnDevice.insert(folderOfFile[i].device, files[i]->fd());
            break;
        case SyncReach::Device:
            sharingOneSync[folderOfFile[i].device].push_back(i);
            break;
        case SyncReach::EachFile:
            alone.push_back(qsizetype(i));
            break;
        }
    }
    syncSharingDevice(batch, sharingOneSync, synced, alone);
    QHash<dev_t, bool> deviceSynced;
    for (auto device = firstOnDevice.cbegin(); device != firstOnDevice.cend(); ++device)
        deviceSynced.insert(device.key(), operations->syncFileSystem(device.value()) == 0);
    for (size_t i = 0; i < count; ++i) {
        const auto device = deviceSynced.constFind(folderOfFile[i].device);
        if (device == deviceSynced.constEnd())
            continue;
        if (*device)
            synced[i] = 1;
        else
            alone.push_back(qsizetype(i)); // an error of another file, or of one of ours
    }
    // Writing starts for every file at once; the syncs then mostly wait for the same flush.
    for (const qsizetype i : alone)
        ::sync_file_range(files[size_t(i)]->fd(), 0, 0, SYNC_FILE_RANGE_WRITE);
    if (!alone.empty())
        runAll(qsizetype(alone.size()), [&](qsizetype at) {
            const size_t i = size_t(alone[size_t(at)]);
            synced[i] = files[i]->sync();
        });
    return synced;
}
