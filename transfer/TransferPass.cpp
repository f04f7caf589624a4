#include "transfer/TransferPass.h"

#include "transfer/FileCopy.h"
#include "transfer/FileProbes.h"
#include "transfer/ReadAhead.h"
#include "transfer/StagedCopies.h"

#include <cerrno>
#include <optional>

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

// The rule's answer when the entry is not to be copied at all.
std::optional<EntryResult> refusal(const QString &from, const QString &to)
{
    if (!FileFound(from))
        return EntryResult{Outcome::MissingSource,
                           QStringLiteral("Brak pliku źródłowego: ") + from};
    // A copy named with a wildcard is never made, whatever the pattern would find.
    const QString toName = to.section(u'/', -1);
    if (toName.contains(u'*') || toName.contains(u'?'))
        return notCopiedResult(from);
    if (FileFound(to) && !IsNotOlder(from, to))
        return EntryResult{Outcome::OlderFile,
                           QStringLiteral("Nie skopiowano - plik starszy!: ") + from};
    return std::nullopt;
}

// Staged copies hold disk space and descriptors that their renames give back.
bool runsOut(int error)
{
    return error == ENOSPC || error == EDQUOT || error == EMFILE || error == ENFILE;
}

// Enough to keep a fast disk busy, few enough for the descriptor limit.
constexpr qsizetype MaxStaged = 128;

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

    if (std::optional<EntryResult> refused = refusal(from, to))
        return *refused;
    return copier.copy(from, to, direction) ? copiedResult(to) : notCopiedResult(from);
}

PassBatch::PassBatch(Direction direction, const QString &workDir, const PathStyle &style)
    : m_direction(direction), m_workDir(workDir), m_style(style),
      m_copies(std::make_unique<StagedCopies>())
{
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

    // Every entry finds the files as the entries before it left them.
    if (m_copies->mayObserve(from) || m_copies->mayObserve(to))
        commit();
    if (std::optional<EntryResult> refused = refusal(from, to)) {
        m_results.append(*refused);
        return;
    }
    StagedCopies::Stage stage = m_copies->stage(from, to, m_direction);
    if (stage == StagedCopies::Stage::Failed && m_copies->size() > 0 &&
        runsOut(m_copies->lastError())) {
        commit();
        stage = m_copies->stage(from, to, m_direction);
    }
    if (stage == StagedCopies::Stage::Failed) {
        m_results.append(notCopiedResult(from));
        return;
    }
    m_results.append(copiedResult(to));
    if (stage == StagedCopies::Stage::Staged) {
        m_waiting.append({m_results.size() - 1, from});
        if (m_copies->size() >= MaxStaged)
            commit();
    }
}

QList<EntryResult> PassBatch::takeResults()
{
    commit();
    return std::exchange(m_results, {});
}

void PassBatch::commit()
{
    const QList<bool> placed = m_copies->commit();
    for (qsizetype i = 0; i < placed.size(); ++i) {
        if (!placed[i])
            m_results[m_waiting[i].result] = notCopiedResult(m_waiting[i].from);
    }
    m_waiting.clear();
}
