#include "transfer/TransferPass.h"

#include "transfer/FileCopy.h"
#include "transfer/FileProbes.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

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

// Keeps a little ahead of the pass on a few threads of its own, so that the disk reads for
// the next entries, several at a time, while the pass waits for the current one.
class ReadAhead
{
public:
    ReadAhead(const QStringList &lines, Direction direction, const QString &workDir,
              const PathStyle &style)
        : m_lines(lines), m_direction(direction), m_workDir(workDir), m_style(style)
    {
        try {
            for (int i = 0; i < Threads; ++i)
                m_threads.emplace_back([this] { run(); });
        } catch (const std::system_error &) {
            // Fewer readers, or none: only a matter of speed.
        }
    }
    ReadAhead(const ReadAhead &) = delete;
    ReadAhead &operator=(const ReadAhead &) = delete;
    ~ReadAhead()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        for (std::thread &thread : m_threads)
            thread.join();
    }

    // The pass is about to take lines[next].
    void reached(qsizetype next)
    {
        const std::lock_guard lock(m_mutex);
        m_reached = next;
        // The readers wait once they are Distance ahead; waking them for every entry would
        // cost more than they save.
        if (next % Step == 0)
            m_wake.notify_all();
    }

private:
    static constexpr int Threads = 4;
    static constexpr qsizetype Distance = 64;
    static constexpr qsizetype Step = 8;

    void run()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [&] {
                return m_stop || m_next >= m_lines.size() || m_next < m_reached + Distance;
            });
            // Entries the pass has already taken need nothing any more.
            m_next = std::max(m_next, m_reached);
            if (m_stop || m_next >= m_lines.size())
                return;
            const qsizetype i = m_next++;
            lock.unlock();
            const EntryPaths paths = MapEntry(m_lines[i], m_workDir, m_style);
            const bool toContainer = m_direction == Direction::ToContainer;
            warm(toContainer ? paths.source : paths.container, true);
            warm(toContainer ? paths.container : paths.source, false);
            lock.lock();
        }
    }

    const QStringList m_lines;
    const Direction m_direction;
    const QString m_workDir;
    const PathStyle m_style;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    qsizetype m_reached = 0; // the next line the pass takes
    qsizetype m_next = 0;    // the next line to read ahead
    bool m_stop = false;
    std::vector<std::thread> m_threads; // last: they start once everything above is ready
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
