#include "transfer/TransferPass.h"

#include "transfer/FileCopy.h"
#include "transfer/FileProbes.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// Looks up a path, and reads the start of the regular file there, so that the pass later
// finds both in memory. Looking and reading change nothing a pass could see.
void warm(const QString &path, bool read)
{
    // What a read ahead of a file may bring into memory; larger files are read at the
    // disk's pace anyway.
    constexpr off_t ReadAheadBytes = 1024 * 1024;
    const QByteArray bytes = QFile::encodeName(path);
    if (bytes.isEmpty() || bytes.endsWith('/') || bytes.contains('*') || bytes.contains('?'))
        return;
    struct stat st;
    if (::stat(bytes.constData(), &st) != 0 || !read || !S_ISREG(st.st_mode) || st.st_size == 0)
        return;
    const int fd = ::open(bytes.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return;
    ::readahead(fd, 0, size_t(std::min(st.st_size, ReadAheadBytes)));
    ::close(fd);
}

} // namespace

// Keeps a little ahead of the pass on a thread of its own, so that the disk reads for the
// next entries while the pass waits for the current one.
class ReadAhead
{
public:
    ReadAhead(const QStringList &lines, Direction direction, const QString &workDir,
              const PathStyle &style)
        : m_lines(lines), m_direction(direction), m_workDir(workDir), m_style(style),
          m_thread([this] { run(); })
    {
    }
    ReadAhead(const ReadAhead &) = delete;
    ReadAhead &operator=(const ReadAhead &) = delete;
    ~ReadAhead()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_one();
        m_thread.join();
    }

    // The pass is about to take lines[next].
    void reached(qsizetype next)
    {
        {
            const std::lock_guard lock(m_mutex);
            m_reached = next;
        }
        m_wake.notify_one();
    }

private:
    static constexpr qsizetype Distance = 64;

    void run()
    {
        for (qsizetype i = 0; i < m_lines.size(); ++i) {
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [&] { return m_stop || i < m_reached + Distance; });
                if (m_stop)
                    return;
                // Entries the pass has already taken need nothing any more.
                i = std::max(i, m_reached);
                if (i >= m_lines.size())
                    return;
            }
            const EntryPaths paths = MapEntry(m_lines[i], m_workDir, m_style);
            const bool toContainer = m_direction == Direction::ToContainer;
            warm(toContainer ? paths.source : paths.container, true);
            warm(toContainer ? paths.container : paths.source, false);
        }
    }

    const QStringList m_lines;
    const Direction m_direction;
    const QString m_workDir;
    const PathStyle m_style;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    qsizetype m_reached = 0;
    bool m_stop = false;
    std::thread m_thread; // last: it starts once everything above is ready
};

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
    return copier.copy(from, to) ? copiedResult(to) : notCopiedResult(from);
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
    StagedCopies::Stage stage = m_copies->stage(from, to);
    if (stage == StagedCopies::Stage::Failed && m_copies->size() > 0 &&
        runsOut(m_copies->lastError())) {
        commit();
        stage = m_copies->stage(from, to);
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
