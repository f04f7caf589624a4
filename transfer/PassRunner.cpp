#include "transfer/PassRunner.h"

#include "entries/EntryList.h"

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
constexpr int MaxUnshown = 4 * HandOutCount;

} // namespace

PassRunner::PassRunner(QObject *parent) : QObject(parent), m_room(MaxUnshown)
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
    m_room.release(int(count));
}

void PassRunner::setBeforeEntry(std::function<void(qint32)> hook)
{
    m_beforeEntry = std::move(hook);
}

void PassRunner::run(const QString &listPath, const QString &workDir,
                     const QList<Direction> &directions)
{
    for (const Direction direction : directions) {
        if (m_stop || !runPass(listPath, workDir, direction))
            break;
    }
    emit finished();
}

bool PassRunner::runPass(const QString &listPath, const QString &workDir, Direction direction)
{
    QStringList entries;
    try {
        entries = LoadEntryList(listPath);
    } catch (const LoadError &error) {
        emit listFailed(error.message());
        return false;
    }
    emit passStarted(direction, entries);

    PassBatch batch(direction, workDir, listPath);
    batch.readAhead(entries);
    QList<PassLine> lines;
    QElapsedTimer sinceHandOut;
    sinceHandOut.start();
    const auto handOut = [&] {
        const QList<EntryResult> results = batch.takeResults();
        for (qsizetype i = 0; i < results.size(); ++i)
            lines[i].result = results[i].text;
        while (!m_room.tryAcquire(int(lines.size()), 50)) {
            if (m_stop)
                return;
        }
        emit entriesDone(std::exchange(lines, {}));
        sinceHandOut.start();
    };
    for (qint32 i = 0; i < entries.size(); ++i) {
        if (m_beforeEntry) {
            // What a held entry waits behind is shown first.
            if (!lines.isEmpty())
                handOut();
            m_beforeEntry(i + 1);
        }
        if (m_stop)
            return false;
        batch.add(entries.at(i));
        lines.append({i + 1, entries.at(i), QString()});
        if (sinceHandOut.hasExpired(HandOutInterval) || lines.size() >= HandOutCount)
            handOut();
    }
    if (!lines.isEmpty())
        handOut();
    emit passEnded(direction);
    return true;
}
