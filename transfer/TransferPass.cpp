#include "transfer/TransferPass.h"

#include "entries/EntryList.h"
#include "transfer/EntryRules.h"
#include "transfer/FileCopy.h"
#include "transfer/FileProbes.h"
#include "transfer/KnownSame.h"
#include "transfer/PathForm.h"
#include "transfer/PathLength.h"
#include "transfer/PathLook.h"
#include "transfer/ReadAhead.h"
#include "transfer/RealPath.h"
#include "transfer/SourceTally.h"
#include "transfer/StagedCopies.h"

#include <QFile>
#include <QScopeGuard>

#include <cerrno>
#include <optional>

#include <sys/stat.h>

namespace
{

// Staged copies hold disk space and descriptors that their renames give back.
bool runsOut(int error)
{
    return error == ENOSPC || error == EDQUOT || error == EMFILE || error == ENFILE;
}

// Enough to keep a fast disk busy, few enough for the descriptor limit.
constexpr qsizetype MaxStaged = 512;

// A source this large takes long enough to copy that the copies staged before it are put in
// place first, rather than left waiting behind it with their targets judged long ago.
constexpr off_t LargeFile = 8 * 1024 * 1024;

// A source this large may take a while even where the disk is slow only now and then (a
// stick): its entry is shown before it is copied, not only with the next hand-out.
constexpr off_t ShownBeforeCopy = 1024 * 1024;

// The path as the file system reads it: a doubled separator and a "." folder change nothing.
// A trailing separator is kept, since it makes the path name a folder.
QString cleaned(QString path, QChar separator)
{
    const QString twice = QString(separator) + separator;
    const QString dot = QString(separator) + u'.' + separator;
    qsizetype size;
    do {
        size = path.size();
        path.replace(twice, separator);
        path.replace(dot, separator);
    } while (path.size() != size);
    return path;
}

} // namespace

PassBatch::PassBatch(Direction direction, const QString &workDir, const QString &listPath,
                     const PathStyle &style, const FileOperations &operations)
    : m_direction(direction), m_workDir(workDir), m_style(style), m_listPath(listPath),
      m_containerFolder(cleaned(workDir + style.separator, style.separator)),
      m_copies(std::make_unique<StagedCopies>(operations))
{
}

void PassBatch::removeLeftovers(const QString &container)
{
    // What killed copies left in the container goes, whichever entry it was for: after an
    // entry's copy name changed, no later copy would ever be made to that target.
    if (!m_containerOpened) {
        m_containerOpened = true;
        m_container = HeldFolder::open(QFile::encodeName(m_workDir));
        m_copies->removeLeftoversIn(m_container);
    }
    const QString path = cleaned(container, m_style.separator);
    if (path.isEmpty() || !path.startsWith(m_containerFolder) || !m_container.isOpen())
        return;
    const qsizetype slash = path.lastIndexOf(m_style.separator);
    if (slash < m_containerFolder.size())
        return; // in the container itself
    const QString folder = path.left(slash);
    if (m_sweptFolders.contains(folder))
        return;
    m_sweptFolders.insert(folder);
    if (folder.mid(m_containerFolder.size())
            .split(m_style.separator)
            .contains(QStringLiteral("..")))
        return;
    // Only a folder that really lies in the container: a link there may lead anywhere.
    const HeldFolder beneath = HeldFolder::openBeneath(
        m_container, QFile::encodeName(folder.mid(m_containerFolder.size())));
    if (beneath.isOpen())
        m_copies->removeLeftoversIn(beneath);
}

void PassBatch::setFolderProbe(FolderProbe::Learn learn)
{
    m_learn = std::move(learn);
    m_identities.reset();
}

PathIdentities &PassBatch::identities()
{
    // Made at the first entry, so that nothing is looked at or probed before.
    if (!m_identities)
        m_identities = std::make_unique<PathIdentities>(
            QFile::encodeName(m_workDir), QFile::encodeName(m_listPath),
            m_learn ? m_learn : FolderProbe::Learn(ProbeFolder));
    return *m_identities;
}

PassBatch::~PassBatch() = default;

void PassBatch::readAhead(const QStringList &lines)
{
    m_readAhead.reset();
    m_added = 0;
    m_readAhead = std::make_unique<ReadAhead>(lines, m_direction, m_workDir, m_style);
}

void PassBatch::start(const QString &line)
{
    m_line = line;
    // Pending until its work is done.
    m_entries.push_back({{++m_lineNo, ShownEntry(line), {}}, false, true, {}, {}});
}

void PassBatch::work()
{
    const QString line = std::exchange(m_line, {});
    m_lastSourceSize = 0;
    Entry &entry = m_entries.back();
    EntryResult &result = entry.shown.result;
    // Its work is done on every way out; a staged copy still waits for its commit.
    bool staged = false;
    const auto done = qScopeGuard([&] { entry.pending = staged; });
    if (m_readAhead)
        m_readAhead->reached(++m_added);

    const EntryPaths paths = MapEntry(line, m_workDir, m_style);
    const bool toContainer = m_direction == Direction::ToContainer;
    const QString &from = toContainer ? paths.source : paths.container;
    const QString &to = toContainer ? paths.container : paths.source;
    EntryChecks checks = TextChecks(line, paths, m_direction, m_style);
    bool &lookAtCopy = toContainer ? checks.lookAtTo : checks.lookAtFrom;
    const bool &lookAtListed = toContainer ? checks.lookAtFrom : checks.lookAtTo;
    // The copy's folder is swept only where its name may be looked at, but the container is
    // swept all the same.
    removeLeftovers(lookAtCopy ? paths.container : QString());

    PathLook fromLook;
    PathLook toLook;
    PathLook &containerLook = toContainer ? toLook : fromLook;
    PathLook &sourceLook = toContainer ? fromLook : toLook;
    PathIdentities::Resolved copy;
    if (lookAtCopy) {
        containerLook = LookAt(paths.container);
        // A copy's real path, links followed, lies inside the container's. The look at it
        // tells where it leads; a copy that leads outside answers nothing to the checks.
        copy = identities().resolve(containerLook.bytes,
                                    containerLook.exists ? &containerLook.st : nullptr);
        if (copy.kind == PathIdentities::Kind::Refused ||
            (copy.kind == PathIdentities::Kind::Found && !copy.inside)) {
            lookAtCopy = false;
            checks.refuse(NotCopiedResult(from));
        }
    }
    if (!checks.lookAtFrom) {
        result = *checks.refusal;
        return;
    }
    if (lookAtListed)
        sourceLook = LookAt(paths.source);

    // The rules of the whole list, for a copy that may be made: one copy for two entries would
    // hold only the later one's file; a copy onto the list would change the list under the
    // pass. A copy is the same file as an earlier one's as its file system sees it; with its
    // folder missing, when the paths are the same text.
    if (!checks.refusal) {
        bool earlier = false;
        if (copy.kind == PathIdentities::Kind::Found) {
            earlier = m_copyKeys.contains(copy.key);
            if (!earlier)
                m_copyKeys.insert(copy.key);
        } else if (copy.kind == PathIdentities::Kind::NoFolder) {
            // Kept for the whole pass, so without the folder that all of them share and
            // without spare room. Cleaned, the rest never starts with a separator, so it cannot
            // meet a whole path.
            const QString container = cleaned(paths.container, m_style.separator);
            QString copyName = container.startsWith(m_containerFolder)
                                   ? QStringView(container).mid(m_containerFolder.size()).toString()
                                   : container;
            copyName.squeeze();
            earlier = m_containers.contains(copyName);
            if (!earlier)
                m_containers.insert(copyName);
        }
        // Restoring over the list, whatever the spelling of its path, would replace it.
        if (earlier || identities().isList(copy, containerLook.followed()) ||
            (!toContainer &&
             identities().isList(identities().resolve(sourceLook.bytes,
                                                      sourceLook.exists ? &sourceLook.st : nullptr),
                                 sourceLook.followed())))
            checks.refuse(NotCopiedResult(from));
    }

    // Every entry finds the files as the entries before it left them.
    if ((checks.lookAtFrom &&
         m_copies->mayObserve(from, fromLook.exists ? &fromLook.st : nullptr)) ||
        (checks.lookAtTo && m_copies->mayObserve(to, toLook.exists ? &toLook.st : nullptr))) {
        commit();
        fromLook = LookAt(from);
        if (checks.lookAtTo)
            toLook = LookAt(to);
    }
    m_lastSourceSize = SourceTally::CountedSize(fromLook.followed());
    if (m_knownSame && toContainer && !checks.refusal)
        m_knownSame->looked(from, fromLook.followed());
    if (std::optional<EntryResult> refused =
            AgeRefusal(from, fromLook, to, checks.lookAtTo ? &toLook : nullptr)) {
        result = *refused;
        return;
    }
    // Written to or made since the backup a moment ago: newer than what it left in the
    // container, though both may bear one two-second stamp.
    if (m_knownSame && !toContainer && checks.lookAtTo &&
        m_knownSame->changedSince(to, toLook.followed())) {
        result = OlderResult(from);
        return;
    }
    // The refusals come last: each stands for the copy alone.
    if (checks.refusal) {
        result = *checks.refusal;
        return;
    }
    const struct stat *source = fromLook.followed();
    const struct stat *target = toLook.followed();
    const bool pairSeen = m_knownSame && source && target;
    // Found needing nothing by the backup a moment ago, and untouched since.
    if (pairSeen && !toContainer && m_knownSame->holds(to, from, *target, *source)) {
        result = CopiedResult(to);
        return;
    }
    // After a commit, staging looks for itself.
    const bool takesLong = source && source->st_size >= LargeFile;
    const bool large = m_copies->waiting() > 0 && takesLong;
    if (large)
        commit();
    if (source && source->st_size >= ShownBeforeCopy && m_beforeLongCopy)
        m_beforeLongCopy();
    // A restored file that is new takes the copy's bits only from a folder that keeps them:
    // on FAT and exFAT every file shows the mount's mode.
    const bool keepsModes = toContainer || (toLook.exists && !S_ISLNK(toLook.st.st_mode)) ||
                            identities().keepsModes(FolderOf(fromLook.bytes));
    // A copy into the container is made beneath the container held since the first entry.
    const HeldFolder *within = toContainer ? &m_container : nullptr;
    StagedCopies::Stage stage =
        m_copies->stage(from, to, &entry.answer, m_direction, large ? nullptr : &fromLook,
                        large ? nullptr : &toLook, keepsModes, within);
    if (stage == StagedCopies::Stage::Failed && m_copies->waiting() > 0 &&
        runsOut(m_copies->lastError())) {
        commit();
        stage = m_copies->stage(from, to, &entry.answer, m_direction, nullptr, nullptr, keepsModes,
                                within);
    }
    if (stage == StagedCopies::Stage::Failed) {
        entry.brokenOff = m_copies->lastError() == ECANCELED;
        result = NotCopiedResult(from);
        return;
    }
    result = CopiedResult(to);
    if (pairSeen && toContainer && stage == StagedCopies::Stage::InPlace &&
        m_copies->lastKeptWhole() && !large)
        m_knownSame->add(from, to, *source, *target);
    if (stage == StagedCopies::Stage::Staged) {
        staged = true;
        entry.from = from;
        m_waiting.push_back(&entry);
        if (m_copies->size() >= MaxStaged)
            startCommit();
    }
}

QList<PassEntry> PassBatch::takeStarted()
{
    QList<PassEntry> started;
    // The entries not yet handed out as started are the last ones of the queue.
    auto first = m_entries.end();
    while (first != m_entries.begin() && !std::prev(first)->started)
        --first;
    started.reserve(m_entries.end() - first);
    for (auto entry = first; entry != m_entries.end(); ++entry) {
        entry->started = true;
        started.append({entry->shown.lineNo, Outcome::Pending, entry->shown.line});
    }
    return started;
}

QList<PassEntry> PassBatch::takeSettled(Wait wait)
{
    if (wait == Wait::ForDisk) {
        commit();
    } else if (wait == Wait::Stopped) {
        m_copies->finishCommit();
        settle(m_committing);
    } else if (!m_copies->committing())
        // A commit still under way is not waited for: the copies staged meanwhile go with
        // the next one, so that a slow sync makes the batches larger, not the pass slower.
        startCommit();
    QList<PassEntry> settled;
    while (!m_entries.empty() && m_entries.front().started && !m_entries.front().pending &&
           !m_entries.front().brokenOff) {
        Shown &shown = m_entries.front().shown;
        // A path that is the list line is handed out as the line itself, which the list holds
        // anyway, so that whoever keeps the result keeps no copy of it.
        if (shown.result.path == shown.line)
            shown.result.path = shown.line;
        settled.append({shown.lineNo, shown.result.outcome, std::move(shown.result.path)});
        m_entries.pop_front();
    }
    return settled;
}

void PassBatch::startCommit()
{
    // What began committing before has had a while to reach the disk.
    m_copies->finishCommit();
    settle(m_committing);
    m_copies->startCommit();
    m_committing = std::exchange(m_waiting, {});
}

void PassBatch::commit()
{
    m_copies->commit();
    settle(m_committing);
    settle(m_waiting);
}

void PassBatch::settle(std::vector<Entry *> &committed)
{
    for (Entry *entry : std::exchange(committed, {})) {
        switch (entry->answer) {
        case StagedCopies::Committed::Placed:
            break;
        case StagedCopies::Committed::Failed:
            entry->shown.result = NotCopiedResult(entry->from);
            break;
        case StagedCopies::Committed::Older:
            entry->shown.result = OlderResult(entry->from);
            break;
        }
        entry->pending = false;
        entry->from.clear();
    }
}
