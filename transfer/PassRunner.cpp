#include "transfer/PassRunner.h"

#include "entries/EntryList.h"
#include "transfer/KnownSame.h"

#include <QElapsedTimer>

namespace
{

// How long the worker collects results before handing them out, in milliseconds: about a
// frame, so that many copies still reach the disk together.
constexpr qint64 HandOutInterval = 20;
// A batch this large goes out at once, so that a fast pass still moves the bar.
constexpr qsizetype HandOutCount = 4096;
// Lines handed out and not yet shown, at the most: a window that falls behind holds the
// worker back rather than letting the lines pile up in memory.
constexpr qsizetype MaxUnshown = 4 * HandOutCount;

} // namespace

PassRunner::PassRunner(QObject *parent) : QObject(parent)
{
    qRegisterMetaType<Direction>();
    qRegisterMetaType<PassLine>();
    qRegisterMetaType<QList<PassLine>>();
}

void PassRunner::stop()
{
    m_stop = true;
}

void PassRunner::shown(qsizetype count)
{
    const QMutexLocker lock(&m_unshownMutex);
    m_unshown -= count;
    m_lessUnshown.wakeAll();
}

void PassRunner::setBeforeEntry(std::function<void(qint32)> hook)
{
    m_beforeEntry = std::move(hook);
}

QStringList PassRunner::readList(const QString &listPath)
{
    QStringList entries = LoadEntryList(listPath);
    if (entries == m_lastRead)
        return m_lastRead;
    m_lastRead = entries;
    return entries;
}

void PassRunner::load(const QString &listPath)
{
    QStringList entries;
    try {
        entries = readList(listPath);
    } catch (const LoadError &error) {
        emit loadFailed(error.message());
        return;
    }
    emit listLoaded(entries);
}

void PassRunner::run(const QString &listPath, const QString &workDir,
                     const QList<Direction> &directions)
{
    KnownSame same;
    for (const Direction direction : directions) {
        if (m_stop ||
            !runPass(listPath, workDir, direction, directions.size() > 1 ? &same : nullptr))
            break;
    }
    emit finished();
}

bool PassRunner::runPass(const QString &listPath, const QString &workDir, Direction direction,
                         KnownSame *same)
{
    QStringList entries;
    try {
        entries = readList(listPath);
    } catch (const LoadError &error) {
        emit listFailed(error.message());
        return false;
    }
    emit passStarted(direction, entries);

    PassBatch batch(direction, workDir, listPath);
    batch.setKnownSame(same);
    batch.readAhead(entries);
    QList<PassLine> lines;
    QElapsedTimer sinceHandOut;
    sinceHandOut.start();
    qsizetype added = 0; // entries since the last hand-out
    // Handing out all results waits for the disk; handing out those final by now lets the
    // disk take the copies waiting while the next entries are staged.
    const auto handOut = [&](bool all) {
        const QList<EntryResult> results = all ? batch.takeResults() : batch.takeFinished();
        for (qsizetype i = 0; i < results.size(); ++i)
            lines[i].result = results[i].text;
        if (!results.isEmpty()) {
            QMutexLocker lock(&m_unshownMutex);
            m_unshown += results.size();
            lock.unlock();
            emit entriesDone(lines.first(results.size()));
            lock.relock();
            while (m_unshown > MaxUnshown && !m_stop)
                m_lessUnshown.wait(&m_unshownMutex, 50);
        }
        lines.remove(0, results.size());
        sinceHandOut.start();
        added = 0;
    };
    for (qint32 i = 0; i < entries.size(); ++i) {
        if (m_beforeEntry) {
            // What a held entry waits behind is shown first.
            if (!lines.isEmpty())
                handOut(true);
            m_beforeEntry(i + 1);
        }
        if (m_stop)
            return false;
        batch.add(entries.at(i));
        lines.append({i + 1, ShownEntry(entries.at(i)), QString()});
        if (sinceHandOut.hasExpired(HandOutInterval) || ++added >= HandOutCount)
            handOut(false);
    }
    if (!lines.isEmpty())
        handOut(true);
    emit passEnded(direction);
    return true;
}
