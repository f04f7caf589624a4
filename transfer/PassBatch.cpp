#include "transfer/PassBatch.h"

#include "entries/EntryList.h"
#include "transfer/EntryRules.h"
#include "transfer/FileProbes.h"
#include "transfer/FolderPaths.h"
#include "transfer/KnownSame.h"
#include "transfer/PathForm.h"
#include "transfer/PathLength.h"
#include "transfer/PathLook.h"
#include "transfer/ReadAhead.h"
#include "transfer/RealPath.h"
#include "transfer/SourceTally.h"
#include "transfer/StagedCopies.h"

#include <QFile>

#include <cerrno>
#include <optional>
#include <utility>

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
                     const PathStyle &style, std::shared_ptr<const FileOperations> operations)
    : m_direction(direction), m_workDir(workDir), m_style(style), m_listPath(listPath),
      m_containerFolder(cleaned(workDir + style.separator, style.separator)),
      m_copies(std::make_unique<StagedCopies>(std::move(operations)))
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
    // The read-ahead is told which pairs were found in sync before.
    QHash<QString, FileLook> inSync;
    if (m_knownSame)
        inSync = m_knownSame->listedLooks();
    m_readAhead =
        std::make_unique<ReadAhead>(lines, m_direction, m_workDir, m_style, std::move(inSync));
}

// Filled in by the steps of work in their order: the text first, then the looks.
struct PassBatch::Checking {
    EntryPaths paths;
    bool toContainer = true;
    EntryChecks checks;
    PathLook fromLook;
    PathLook toLook;
    PathIdentities::Resolved copy; // the copy's identity, once looked at

    const QString &from() const { return toContainer ? paths.source : paths.container; }
    const QString &to() const { return toContainer ? paths.container : paths.source; }
    bool &lookAtCopy() { return toContainer ? checks.lookAtTo : checks.lookAtFrom; }
    bool lookAtListed() const { return toContainer ? checks.lookAtFrom : checks.lookAtTo; }
    PathLook &containerLook() { return toContainer ? toLook : fromLook; }
    PathLook &sourceLook() { return toContainer ? fromLook : toLook; }
};

void PassBatch::start(const QString &line)
{
    // Pending until its work is done.
    m_entries.push_back({{++m_lineNo, ShownEntry(line), {}}, line, false, true, {}, {}});
}

PassBatch::Copy PassBatch::work()
{
    Entry &entry = m_entries.back();
    m_lastSourceSize = 0;
    if (m_readAhead)
        m_readAhead->reached(++m_added);
    Checking checking = checkText(std::exchange(entry.line, {}));
    identifyCopy(checking);
    if (std::optional<EntryResult> result = judge(checking)) {
        entry.shown.result = *std::move(result);
        entry.pending = false;
        return {};
    }
    return prepareCopy(entry, checking);
}

PassBatch::Checking PassBatch::checkText(const QString &line)
{
    Checking checking;
    checking.paths = MapEntry(line, m_workDir, m_style);
    checking.toContainer = m_direction == Direction::ToContainer;
    checking.checks = TextChecks(line, checking.paths, m_direction, m_style);
    // The copy's folder is swept only where its name may be looked at, but the container is
    // swept all the same.
    removeLeftovers(checking.lookAtCopy() ? checking.paths.container : QString());
    return checking;
}

void PassBatch::identifyCopy(Checking &checking)
{
    if (!checking.lookAtCopy())
        return;
    PathLook &look = checking.containerLook();
    look = LookAt(checking.paths.container);
    // A copy's real path, links followed, lies inside the container's. The look at it tells
    // where it leads; a copy that leads outside answers nothing to the checks.
    checking.copy = identities().resolve(look.bytes, look.exists ? &look.st : nullptr);
    if (checking.copy.kind == PathIdentities::Kind::Refused ||
        (checking.copy.kind == PathIdentities::Kind::Found && !checking.copy.inside)) {
        checking.lookAtCopy() = false;
        checking.checks.refuse(NotCopiedResult(checking.from()));
    }
}

std::optional<EntryResult> PassBatch::judge(Checking &checking)
{
    // With no from-path to look at, the refusal is all there is to tell.
    if (!checking.checks.lookAtFrom)
        return checking.checks.refusal;
    if (checking.lookAtListed())
        checking.sourceLook() = LookAt(checking.paths.source);
    applyListRules(checking);
    lookAfterEarlierCopies(checking);
    m_lastSourceSize = SourceTally::CountedSize(checking.fromLook.followed());
    if (std::optional<EntryResult> refused = applyAgeRule(checking))
        return refused;
    // The refusals come last: each stands for the copy alone.
    if (checking.checks.refusal)
        return checking.checks.refusal;
    return knownInSync(checking);
}

void PassBatch::applyListRules(Checking &checking)
{
    // The rules of the whole list, for a copy that may be made: one copy for two entries would
    // hold only the later one's file; a copy onto the list would change the list under the
    // pass. A copy is the same file as an earlier one's as its file system sees it; with its
    // folder missing, when the paths are the same text.
    if (checking.checks.refusal)
        return;
    const PathIdentities::Resolved &copy = checking.copy;
    bool earlier = false;
    if (copy.kind == PathIdentities::Kind::Found) {
        earlier = m_copyKeys.contains(copy.key);
        if (!earlier)
            m_copyKeys.insert(copy.key);
    } else if (copy.kind == PathIdentities::Kind::NoFolder) {
        // Kept for the whole pass, so without the folder that all of them share and
        // without spare room. Cleaned, the rest never starts with a separator, so it cannot
        // meet a whole path.
        const QString container = cleaned(checking.paths.container, m_style.separator);
        QString copyName = container.startsWith(m_containerFolder)
                               ? QStringView(container).mid(m_containerFolder.size()).toString()
                               : container;
        copyName.squeeze();
        earlier = m_containers.contains(copyName);
        if (!earlier)
            m_containers.insert(copyName);
    }
    // Restoring over the list, whatever the spelling of its path, would replace it.
    const PathLook &source = checking.sourceLook();
    if (earlier || identities().isList(copy, checking.containerLook().followed()) ||
        (!checking.toContainer &&
         identities().isList(
             identities().resolve(source.bytes, source.exists ? &source.st : nullptr),
             source.followed())))
        checking.checks.refuse(NotCopiedResult(checking.from()));
}

void PassBatch::lookAfterEarlierCopies(Checking &checking)
{
    // Every entry finds the files as the entries before it left them.
    const EntryChecks &checks = checking.checks;
    PathLook &fromLook = checking.fromLook;
    PathLook &toLook = checking.toLook;
    if ((checks.lookAtFrom &&
         m_copies->mayObserve(checking.from(), fromLook.exists ? &fromLook.st : nullptr)) ||
        (checks.lookAtTo &&
         m_copies->mayObserve(checking.to(), toLook.exists ? &toLook.st : nullptr))) {
        commit();
        fromLook = LookAt(checking.from());
        if (checks.lookAtTo)
            toLook = LookAt(checking.to());
    }
}

std::optional<EntryResult> PassBatch::applyAgeRule(const Checking &checking)
{
    const QString &from = checking.from();
    const QString &to = checking.to();
    const bool lookAtTo = checking.checks.lookAtTo;
    if (m_knownSame && checking.toContainer && !checking.checks.refusal)
        m_knownSame->looked(from, checking.fromLook.followed());
    if (std::optional<EntryResult> refused =
            AgeRefusal(from, checking.fromLook, to, lookAtTo ? &checking.toLook : nullptr))
        return refused;
    // Written to or made since the backup a moment ago: newer than what it left in the
    // container, though both may bear one two-second stamp.
    if (m_knownSame && !checking.toContainer && lookAtTo &&
        m_knownSame->changedSince(to, checking.toLook.followed()))
        return OlderResult(from);
    return std::nullopt;
}

std::optional<EntryResult> PassBatch::knownInSync(const Checking &checking) const
{
    // Found needing nothing by a pass before, and untouched since.
    const struct stat *source = checking.fromLook.followed();
    const struct stat *target = checking.toLook.followed();
    if (m_knownSame && source && target &&
        m_knownSame->holds(m_direction, checking.from(), checking.to(), *source, *target))
        return CopiedResult(checking.to());
    return std::nullopt;
}

PassBatch::Copy PassBatch::prepareCopy(Entry &entry, Checking &checking)
{
    Copy copy;
    copy.m_entry = &entry;
    copy.m_from = checking.from();
    copy.m_to = checking.to();
    copy.m_fromLook = std::move(checking.fromLook);
    copy.m_toLook = std::move(checking.toLook);
    // After a commit, staging looks for itself.
    const struct stat *source = copy.m_fromLook.followed();
    copy.m_large = m_copies->waiting() > 0 && source && source->st_size >= LargeFile;
    if (copy.m_large)
        commit();
    copy.m_takesLong = source && source->st_size >= ShownBeforeCopy;
    return copy;
}

void PassBatch::copy(Copy copy)
{
    if (!copy.m_entry)
        return;
    Entry &entry = *copy.m_entry;
    EntryResult &result = entry.shown.result;
    const QString &from = copy.m_from;
    const QString &to = copy.m_to;
    const PathLook &fromLook = copy.m_fromLook;
    const PathLook &toLook = copy.m_toLook;
    const bool toContainer = m_direction == Direction::ToContainer;
    const bool large = copy.m_large;
    // A restored file that is new takes the copy's bits only from a folder that keeps them:
    // on FAT and exFAT every file shows the mount's mode.
    const bool keepsModes = toContainer || (toLook.exists && !S_ISLNK(toLook.st.st_mode)) ||
                            identities().keepsModes(FolderOf(fromLook.bytes));
    // A copy into the container is made beneath the container held since the first entry.
    const HeldFolder *within = toContainer ? &m_container : nullptr;
    // A restore's copy that was opened ahead (from a stick) is not opened again.
    Descriptor opened =
        !toContainer && m_readAhead ? m_readAhead->takeOpened(m_added - 1) : Descriptor();
    StagedCopies::Stage stage =
        m_copies->stage(from, to, &entry.answer, m_direction, large ? nullptr : &fromLook,
                        large ? nullptr : &toLook, keepsModes, within, std::move(opened));
    if (stage == StagedCopies::Stage::Failed && m_copies->waiting() > 0 &&
        runsOut(m_copies->lastError())) {
        commit();
        stage = m_copies->stage(from, to, &entry.answer, m_direction, nullptr, nullptr, keepsModes,
                                within);
    }
    entry.pending = stage == StagedCopies::Stage::Staged;
    if (stage == StagedCopies::Stage::Failed) {
        entry.brokenOff = m_copies->lastError() == ECANCELED;
        result = NotCopiedResult(from);
        return;
    }
    result = CopiedResult(to);
    const struct stat *source = fromLook.followed();
    const struct stat *target = toLook.followed();
    if (m_knownSame && source && target && stage == StagedCopies::Stage::InPlace &&
        m_copies->lastKeptWhole() && !large)
        m_knownSame->add(m_direction, from, to, *source, *target,
                         m_copies->lastKeptWholeForBackup());
    if (stage == StagedCopies::Stage::Staged) {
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
        started.append({entry->shown.number, Outcome::Pending, entry->shown.line});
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
    } else if (!m_copies->committing()) {
        // A commit still under way is not waited for: the copies staged meanwhile go with
        // the next one, so that a slow sync makes the batches larger, not the pass slower.
        if (m_copies->worthCommitting()) {
            startCommit();
        } else {
            // The commit that has ended is answered; what is staged waits for a larger batch.
            m_copies->finishCommit();
            settle(m_committing);
        }
    }
    QList<PassEntry> settled;
    while (!m_entries.empty() && m_entries.front().started && !m_entries.front().pending &&
           !m_entries.front().brokenOff) {
        Shown &shown = m_entries.front().shown;
        // A path that is the list line is handed out as the line itself, which the list holds
        // anyway, so that whoever keeps the result keeps no copy of it.
        if (shown.result.path == shown.line)
            shown.result.path = shown.line;
        settled.append({shown.number, shown.result.outcome, std::move(shown.result.path)});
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
