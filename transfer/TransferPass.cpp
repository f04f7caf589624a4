#include "transfer/TransferPass.h"

#include "entries/EntryList.h"
#include "transfer/FileCopy.h"
#include "transfer/FileProbes.h"
#include "transfer/KnownSame.h"
#include "transfer/PathLength.h"
#include "transfer/ReadAhead.h"
#include "transfer/StagedCopies.h"

#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <optional>

#include <sys/stat.h>

namespace
{

EntryResult copiedResult(const QString &to)
{
    return {Outcome::Copied, to};
}

EntryResult notCopiedResult(const QString &from)
{
    return {Outcome::NotCopied, QStringLiteral("Nie skopiowano: ") + from};
}

EntryResult missingResult(const QString &from)
{
    return {Outcome::MissingSource, QStringLiteral("Brak pliku źródłowego: ") + from};
}

EntryResult olderResult(const QString &from)
{
    return {Outcome::OlderFile, QStringLiteral("Nie skopiowano - plik starszy!: ") + from};
}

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

// One look at a path, shared by the checks of an entry that would otherwise each look again.
struct Look {
    QByteArray bytes;
    bool exists = false; // lstat found something
    int error = 0;       // why it did not
    struct stat st = {}; // its lstat
};

Look lookAt(const QString &path)
{
    Look look{QFile::encodeName(path)};
    look.exists = ::lstat(look.bytes.constData(), &look.st) == 0;
    look.error = look.exists ? 0 : errno;
    return look;
}

// The file that the path leads to, links followed, as stat would see it.
bool followed(const Look &look, struct stat &st)
{
    if (!look.exists)
        return false;
    if (!S_ISLNK(look.st.st_mode)) {
        st = look.st;
        return true;
    }
    return ::stat(look.bytes.constData(), &st) == 0;
}

// True when the last part of the path holds a wildcard.
bool namesPattern(const QString &path)
{
    const QString name = path.section(u'/', -1);
    return name.contains(u'*') || name.contains(u'?');
}

// True when FileFound decides by an lstat of the path as written: no wildcard, no trailing
// separator.
bool isPlain(const QString &path)
{
    return !path.isEmpty() && !path.endsWith(u'/') && !path.contains(QChar(u'\0')) &&
           !namesPattern(path);
}

bool found(const QString &path, const Look &look)
{
    return isPlain(path) ? look.exists : FileFound(path);
}

// The stamp DosStamp gives: a link counts with its target's time, a dangling one with its own.
DosStampValue stampOf(const QString &path, const Look &look, int offset)
{
    if (!isPlain(path))
        return DosStamp(path, offset);
    if (!look.exists)
        return 0;
    struct stat st;
    if (!followed(look, st))
        st = look.st;
    return PackDosStamp(st.st_mtim.tv_sec, offset);
}

// The rule's answer when the entry is not to be copied at all, from what one look at each
// path saw.
std::optional<EntryResult> refusal(const QString &from, const Look &fromLook, const QString &to,
                                   const Look &toLook)
{
    if (!found(from, fromLook))
        return missingResult(from);
    // A copy named with a wildcard is never made, whatever the pattern would find.
    if (namesPattern(to))
        return notCopiedResult(from);
    if (found(to, toLook)) {
        // One offset for both, so that a daylight-saving change cannot reorder the two.
        const int offset = CurrentUtcOffset();
        if (stampOf(from, fromLook, offset) < stampOf(to, toLook, offset))
            return olderResult(from);
    }
    return std::nullopt;
}

// A path that the system cannot name is answered without a look at it, which would fail anyway
// after encoding what may be megabytes of text; before the rules of the whole list, since such
// an entry never makes a copy to share. Its line names no more of it than a panel could show
// (twice as many units as code points shown), not another copy of megabytes.
std::optional<EntryResult> unnameable(const QString &from, const QString &to)
{
    constexpr qsizetype Named = 2 * 4096;
    const QString named = from.size() <= Named ? from : from.first(Named);
    if (IsNameTooLong(from))
        return missingResult(named);
    if (IsNameTooLong(to))
        return notCopiedResult(named);
    return std::nullopt;
}

// The refusals that the line's text decides, before anything is looked at: a NUL would cut
// the path where the system reads it, a byte no code page defines names no file, and a
// "." or ".." names a folder, or a place outside the container.
std::optional<EntryResult> lineRefusal(const QString &line, const QString &from,
                                       const PathStyle &style)
{
    if (line.contains(QChar(u'\0')))
        return notCopiedResult(from);
    if (NamesNothing(line))
        return EntryResult{Outcome::MissingSource,
                           QStringLiteral("Brak pliku źródłowego: ") + ShownEntry(from)};
    if (!StaysInContainer(line, style) || NamesFolderPart(line, style))
        return notCopiedResult(from);
    return std::nullopt;
}

} // namespace

QString PassHeading(Direction direction)
{
    return direction == Direction::ToContainer ? QStringLiteral("Pliki skopiowane do kontenera:")
                                               : QStringLiteral("Pliki odtworzone z kontenera:");
}

QString SynchronisationHeading()
{
    return QStringLiteral("Pliki zsynchronizowane z kontenerem:");
}

EntryResult TransferEntry(const QString &line, const QString &workDir, Direction direction,
                          FileCopier &copier, const PathStyle &style)
{
    const EntryPaths paths = MapEntry(line, workDir, style);
    const bool toContainer = direction == Direction::ToContainer;
    const QString &from = toContainer ? paths.source : paths.container;
    const QString &to = toContainer ? paths.container : paths.source;

    if (std::optional<EntryResult> refused = unnameable(from, to))
        return *refused;
    if (std::optional<EntryResult> refused = lineRefusal(line, from, style))
        return *refused;
    if (std::optional<EntryResult> refused = refusal(from, lookAt(from), to, lookAt(to)))
        return *refused;
    return copier.copy(from, to, direction) ? copiedResult(to) : notCopiedResult(from);
}

PassBatch::PassBatch(Direction direction, const QString &workDir, const QString &listPath,
                     const PathStyle &style)
    : m_direction(direction), m_workDir(workDir), m_style(style), m_listPath(listPath),
      m_containerFolder(cleaned(workDir + style.separator, style.separator)),
      m_copies(std::make_unique<StagedCopies>())
{
}

void PassBatch::removeLeftovers(const QString &container)
{
    // What killed copies left in the container goes, whichever entry it was for: after an
    // entry's copy name changed, no later copy would ever be made to that target.
    if (!m_realContainer) {
        m_copies->removeLeftoversIn(m_workDir);
        char *real = ::realpath(QFile::encodeName(m_workDir).constData(), nullptr);
        m_realContainer = real ? QByteArray(real) + '/' : QByteArray();
        std::free(real);
    }
    const QString path = cleaned(container, m_style.separator);
    if (path.isEmpty() || !path.startsWith(m_containerFolder) || m_realContainer->isEmpty())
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
    char *real = ::realpath(QFile::encodeName(folder).constData(), nullptr);
    if (!real)
        return;
    const bool inside = QByteArray(real).append('/').startsWith(*m_realContainer);
    std::free(real);
    if (inside)
        m_copies->removeLeftoversIn(folder);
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

void PassBatch::add(const QString &line)
{
    if (m_readAhead)
        m_readAhead->reached(++m_added);

    const EntryPaths paths = MapEntry(line, m_workDir, m_style);
    const bool toContainer = m_direction == Direction::ToContainer;
    const QString &from = toContainer ? paths.source : paths.container;
    const QString &to = toContainer ? paths.container : paths.source;
    if (std::optional<EntryResult> refused = unnameable(from, to)) {
        m_results.append(*refused);
        return;
    }

    const std::optional<EntryResult> lineRefused = lineRefusal(line, from, m_style);
    // Nothing is looked at for a refused line, but the container is swept all the same.
    removeLeftovers(lineRefused ? QString() : paths.container);
    if (lineRefused) {
        m_results.append(*lineRefused);
        return;
    }
    Look fromLook = lookAt(from);
    Look toLook = lookAt(to);
    const Look &containerLook = toContainer ? toLook : fromLook;
    const Look &sourceLook = toContainer ? fromLook : toLook;

    // A copy's real path, links followed, lies inside the container's.
    const PathIdentities::Resolved copy = identities().resolve(
        containerLook.bytes, containerLook.exists ? &containerLook.st : nullptr);
    if (copy.kind == PathIdentities::Kind::Refused ||
        (copy.kind == PathIdentities::Kind::Found && !copy.inside)) {
        m_results.append(notCopiedResult(from));
        return;
    }
    // One copy for two entries would hold only the later one's file; a copy onto the list
    // would change the list under the pass. A copy is the same file as an earlier one's as
    // its file system sees it; with its folder missing, when the paths are the same text.
    bool earlier = false;
    if (copy.kind == PathIdentities::Kind::Found) {
        earlier = m_copyKeys.contains(copy.key);
        if (!earlier)
            m_copyKeys.insert(copy.key);
    } else if (copy.kind == PathIdentities::Kind::NoFolder) {
        // Kept for the whole pass, so without the folder that all of them share and without
        // spare room. Cleaned, the rest never starts with a separator, so it cannot meet a
        // whole path.
        const QString container = cleaned(paths.container, m_style.separator);
        QString copyName = container.startsWith(m_containerFolder)
                               ? QStringView(container).mid(m_containerFolder.size()).toString()
                               : container;
        copyName.squeeze();
        earlier = m_containers.contains(copyName);
        if (!earlier)
            m_containers.insert(copyName);
    }
    struct stat containerStat;
    const bool containerFound = followed(containerLook, containerStat);
    if (earlier || identities().isList(copy, containerFound ? &containerStat : nullptr)) {
        m_results.append(notCopiedResult(from));
        return;
    }
    // Restoring over the list, whatever the spelling of its path, would replace it.
    if (!toContainer) {
        struct stat sourceStat;
        const bool sourceFound = followed(sourceLook, sourceStat);
        if (identities().isList(identities().resolve(sourceLook.bytes,
                                                     sourceLook.exists ? &sourceLook.st : nullptr),
                                sourceFound ? &sourceStat : nullptr)) {
            m_results.append(notCopiedResult(from));
            return;
        }
    }

    // Every entry finds the files as the entries before it left them.
    if (m_copies->mayObserve(from, fromLook.exists ? &fromLook.st : nullptr) ||
        m_copies->mayObserve(to, toLook.exists ? &toLook.st : nullptr)) {
        commit();
        fromLook = lookAt(from);
        toLook = lookAt(to);
    }
    if (m_knownSame && toContainer) {
        struct stat listedStat;
        m_knownSame->looked(from, followed(fromLook, listedStat) ? &listedStat : nullptr);
    }
    if (std::optional<EntryResult> refused = refusal(from, fromLook, to, toLook)) {
        m_results.append(*refused);
        return;
    }
    if (m_knownSame && !toContainer) {
        // Written to or made since the backup a moment ago: newer than what it left in the
        // container, though both may bear one two-second stamp.
        struct stat listedStat;
        if (m_knownSame->changedSince(to, followed(toLook, listedStat) ? &listedStat : nullptr)) {
            m_results.append(olderResult(from));
            return;
        }
    }
    StagedFile::Seen seen;
    seen.sourceFound = followed(fromLook, seen.source);
    seen.targetError = toLook.error;
    seen.target = toLook.st;
    struct stat targetFollowed;
    const bool pairSeen = m_knownSame && seen.sourceFound && followed(toLook, targetFollowed);
    // Found needing nothing by the backup a moment ago, and untouched since.
    if (pairSeen && !toContainer && m_knownSame->holds(to, from, targetFollowed, seen.source)) {
        m_results.append(copiedResult(to));
        return;
    }
    // After a commit, staging looks for itself.
    const bool large =
        m_copies->waiting() > 0 && seen.sourceFound && seen.source.st_size >= LargeFile;
    if (large)
        commit();
    // A restored file that is new takes the copy's bits only from a folder that keeps them:
    // on FAT and exFAT every file shows the mount's mode.
    const bool keepsModes = toContainer || (toLook.exists && !S_ISLNK(toLook.st.st_mode)) ||
                            identities().keepsModes(FolderOf(fromLook.bytes));
    StagedCopies::Stage stage =
        m_copies->stage(from, to, m_direction, large ? nullptr : &seen, keepsModes);
    if (stage == StagedCopies::Stage::Failed && m_copies->waiting() > 0 &&
        runsOut(m_copies->lastError())) {
        commit();
        stage = m_copies->stage(from, to, m_direction, nullptr, keepsModes);
    }
    if (stage == StagedCopies::Stage::Failed) {
        m_results.append(notCopiedResult(from));
        return;
    }
    m_results.append(copiedResult(to));
    if (pairSeen && toContainer && stage == StagedCopies::Stage::InPlace &&
        m_copies->lastKeptWhole() && !large)
        m_knownSame->add(from, to, seen.source, targetFollowed);
    if (stage == StagedCopies::Stage::Staged) {
        m_waiting.append({m_results.size() - 1, from});
        if (m_copies->size() >= MaxStaged)
            startCommit();
    }
}

QList<EntryResult> PassBatch::takeResults()
{
    commit();
    return std::exchange(m_results, {});
}

void PassBatch::startCommit()
{
    // What began committing before has had a while to reach the disk.
    apply(m_copies->finishCommit(), m_committing);
    m_copies->startCommit();
    m_committing = std::exchange(m_waiting, {});
}

QList<EntryResult> PassBatch::takeFinished()
{
    startCommit();
    const qsizetype final = m_committing.isEmpty() ? m_results.size() : m_committing.first().result;
    QList<EntryResult> results = m_results.first(final);
    m_results.remove(0, final);
    for (Waiting &waiting : m_committing)
        waiting.result -= final;
    return results;
}

void PassBatch::commit()
{
    QList<Waiting> waiting = std::exchange(m_committing, {}) + std::exchange(m_waiting, {});
    apply(m_copies->commit(), waiting);
}

void PassBatch::apply(const QList<StagedCopies::Committed> &committed, QList<Waiting> &waiting)
{
    Q_ASSERT(committed.size() == waiting.size());
    for (qsizetype i = 0; i < committed.size(); ++i) {
        EntryResult &result = m_results[waiting[i].result];
        switch (committed[i]) {
        case StagedCopies::Committed::Placed:
            break;
        case StagedCopies::Committed::Failed:
            result = notCopiedResult(waiting[i].from);
            break;
        case StagedCopies::Committed::Older:
            result = olderResult(waiting[i].from);
            break;
        }
    }
}
