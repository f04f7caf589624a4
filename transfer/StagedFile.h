#pragma once

#include "transfer/Descriptor.h"
#include "transfer/Direction.h"
#include "transfer/FileOperations.h"
#include "transfer/HeldFolder.h"
#include "transfer/PathLook.h"

#include <QByteArray>
#include <QString>

#include <memory>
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

    explicit StagedFile(std::shared_ptr<const FileOperations> operations = FileOperations::System())
        : m_operations(std::move(operations))
    {
    }
    StagedFile(const StagedFile &) = delete;
    StagedFile &operator=(const StagedFile &) = delete;
    ~StagedFile();

    // In four steps: opens the source, judges the target, writes the new file and applies its
    // metadata. Backing up, the new file takes the source's bits; restoring, it keeps those of
    // the file it replaces, and a new file takes the copy's bits under the umask, or 0666
    // under the umask when the copy's folder keeps no modes (sourceKeepsModes false). Hidden
    // files that killed copies left for the target are removed first (found through
    // leftovers, when given, so that a folder is read once for many copies). seenFrom and
    // seenTo: what the caller has just seen of both paths, so that they are not looked at
    // again. within, when given, is the folder that to lies in (the container, held by the
    // pass): to's folder is then opened beneath it, a link at to's last part followed only
    // while it stays inside. Otherwise to's folder is opened by its path, links followed,
    // and must still hold what seenTo saw. Either way, everything the copy does at the
    // target from then on goes through that folder's descriptor, shared through folders
    // with the other copies staged there, when given.
    // opened: from as opened ahead by someone else, taken only if it is the file seenFrom
    // saw, else from is opened here.
    Result stage(const QString &from, const QString &to,
                 Direction direction = Direction::ToContainer,
                 LeftoverTemporaries *leftovers = nullptr, const PathLook *seenFrom = nullptr,
                 const PathLook *seenTo = nullptr, bool sourceKeepsModes = true,
                 const HeldFolder *within = nullptr, HeldFolders *folders = nullptr,
                 Descriptor opened = Descriptor());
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

    int fd() const { return m_fd.get(); }
    const QByteArray &target() const { return m_target; } // links followed
    // The hidden name of the new file, empty while it has none.
    const QByteArray &temporary() const { return m_temporary; }
    const QByteArray &folder() const { return m_folder; }
    // The target's folder as opened when the target was judged: every call at the target
    // goes through it.
    const HeldFolder &heldFolder() const { return *m_dir; }
    // The target's name in heldFolder().
    const QByteArray &targetName() const { return m_targetName; }
    bool replaces() const { return m_replaces; } // a file was at target when staging began
    // The target already held the source's bytes and was kept, with only its times, bits or
    // attributes set: fd() is the target itself, and place has nothing to rename.
    bool inPlace() const { return m_state == State::ChangedInPlace; }
    // After InPlace: the target was found to need nothing at all, bytes, bits, attributes and
    // times alike (not merely a read-only file left with its times).
    bool keptWhole() const { return m_state == State::KeptWhole; }
    // Kept whole, and a backup of the pair would find it so too: a restore leaves a file its
    // own bits and ACL, which a backup gives the copy.
    bool keptWholeForBackup() const { return keptWhole() && m_wholeForBackup; }
    // What was at target when staging began (lstat, links followed); only when replaces().
    const struct stat &targetBefore() const { return m_targetBefore; }

private:
    // The target as judged: its path with links followed, its name, and what is there.
    struct Target {
        QByteArray path;
        QByteArray name;
        bool exists = false;
        struct stat st = {}; // lstat
    };

    Result failed(int error);
    bool fail(int error)
    {
        m_error = error;
        return false;
    }
    // Opens the regular file at fromPath (and nothing else) and takes its stat; source, when
    // it holds one already, is taken if it is the file looked at.
    bool openSource(const QByteArray &fromPath, const PathLook *seen, Descriptor &source,
                    struct stat &fromStat);
    // Decides what the copy does with its target: a result when it ends here (refused, or
    // kept with the source's bytes), nothing when a new file is to be written.
    std::optional<Result> judgeTarget(int source, const struct stat &fromStat, const PathLook *seen,
                                      Direction direction, Target &target,
                                      const HeldFolder *within);
    // Finds the target and opens its folder into m_dir (see stage).
    bool findTarget(const PathLook *seen, Target &target, const HeldFolder *within,
                    HeldFolders &folders);
    // Writes the source's content into a new file beside the target, again while the source
    // changes under it; fromStat is then the stat that the content matches.
    bool writeNew(int source, struct stat &fromStat, const Target &target,
                  LeftoverTemporaries *leftovers);
    // Owner, attributes, ACL, bits and times of the new file; the bits not where the folder
    // is known (leftovers) to keep none.
    bool applyMetadata(int source, const struct stat &fromStat, const Target &target,
                       Direction direction, bool sourceKeepsModes, LeftoverTemporaries *leftovers);
    // The bits of the new file, and what they teach of its folder.
    bool applyMode(mode_t mode, LeftoverTemporaries *leftovers);
    // Whether listed and copy, found holding the same bytes by a restore, carry the same bits
    // and attributes as well.
    static bool wholeForBackup(int listed, int copy, const struct stat &listedStat,
                               const struct stat &copyStat);
    // When the target already holds the source's bytes, keeps it, adjusted: InPlace when
    // nothing had to change, Staged when something did, Failed when a read-only file's times
    // cannot be set. Nothing when a new file is to be made instead.
    std::optional<Result> keepIfSame(int source, const struct stat &fromStat,
                                     const struct stat &toStat, Direction direction,
                                     bool replaceable);
    bool openTemporary(const QByteArray &name, LeftoverTemporaries *leftovers);
    void dropTemporary();
    bool linkAnonymous(const QByteArray &name);

    // What the staged file is, and so what place does with it.
    enum class State {
        None,            // no file: not staged, failed, or the new file removed again
        Unnamed,         // a new file without a name (O_TMPFILE), holding its lock
        UnnamedUnlocked, // the same without its lock: it may only take a free target's name
        Hidden,          // a new file under a hidden name (temporary()), holding its lock
        ChangedInPlace,  // the target itself, kept with the source's bytes and adjusted
        KeptWhole,       // the target, kept as it was: it needed nothing at all
        KeptReadOnly,    // the target, a read-only file kept as it was, already with the times
        Placed,          // the new file under the target's name
    };

    std::shared_ptr<const FileOperations> m_operations;
    Descriptor m_fd; // the new file, or the target kept in place, until placed
    State m_state = State::None;
    bool m_wholeForBackup = false; // with State::KeptWhole
    int m_error = 0;
    QByteArray m_temporary;     // path, for messages and for the copies' bookkeeping
    QByteArray m_temporaryName; // in m_dir
    QByteArray m_target;
    QByteArray m_targetName; // in m_dir
    QByteArray m_folder;
    std::shared_ptr<const HeldFolder> m_dir; // once the target is judged
    HeldFolders *m_folders = nullptr;
    QByteArray m_sourcePath;
    bool m_replaces = false;
    struct stat m_targetBefore = {};
};
