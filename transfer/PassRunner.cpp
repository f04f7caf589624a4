#include "transfer/PassRunner.h"

#include "entries/EntryList.h"
#include "transfer/ContainerTrust.h"
#include "transfer/KnownSame.h"

#include <QCryptographicHash>
#include <QElapsedTimer>

#include <utility>

namespace
{

// How long the worker collects results before handing them out, in milliseconds: about a
// frame, so that many copies still reach the disk together.
constexpr qint64 HandOutInterval = 20;
// A batch this large goes out at once, so that a fast pass still moves the bar.
constexpr qsizetype HandOutCount = 4096;
// Results handed out and not yet shown, at the most, before one more hand-out: a window that
// falls behind holds the worker back rather than letting the lines pile up in memory.
constexpr int MaxUnshown = 4 * HandOutCount;
// How often a worker held back looks whether it is to stop, in milliseconds.
constexpr int StopCheckInterval = 20;

QList<PassLine> passLines(QList<PassEntry> entries)
{
    QList<PassLine> lines;
    lines.reserve(entries.size());
    for (PassEntry &entry : entries)
        lines.append({entry.lineNo, std::move(entry.line), std::move(entry.result.text)});
    return lines;
}

} // namespace

PassRunner::PassRunner(QObject *parent) : QObject(parent), m_unshown(MaxUnshown)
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
    m_unshown.release(int(count));
}

void PassRunner::setBeforeEntry(std::function<void(qint32)> hook)
{
    m_beforeEntry = std::move(hook);
}

QStringList PassRunner::readList(const QString &listPath)
{
    QByteArray bytes = ReadEntryListBytes(listPath);
    // The bytes themselves tell, not the file's times: an edit may keep its size and time.
    QByteArray digest = QCryptographicHash::hash(bytes, QCryptographicHash::Blake2b_256);
    if (bytes.size() == m_lastSize && digest == m_lastDigest)
        return m_lastRead;
    m_lastRead.clear(); // the old list goes before the new one is decoded
    m_lastSize = -1;
    m_lastRead = ParseEntryList(bytes);
    m_lastSize = bytes.size();
    m_lastDigest = std::move(digest);
    return m_lastRead;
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
    emit commandEnded();
}

bool PassRunner::runPass(const QString &listPath, const QString &workDir, Direction direction,
                         KnownSame *same)
{
    // What the list names is read and written only when no other user could have written
    // the list, or what the container holds.
    if (const QString refusal = ListTrustRefusal(listPath, workDir); !refusal.isEmpty()) {
        emit listFailed(refusal);
        return false;
    }
    QStringList entries;
    try {
        entries = readList(listPath);
    } catch (const LoadError &error) {
        emit listFailed(error.message());
        return false;
    }
    emit passStarted(direction, qint32(entries.size()));

    PassBatch batch(direction, workDir, listPath, PathStyle::Native(), m_operations);
    batch.setKnownSame(same);
    batch.readAhead(entries);
    // Not started: the first entry goes out as its work begins.
    QElapsedTimer sinceHandOut;
    qsizetype startedSince = 0; // entries started since the last hand-out
    for (qint32 i = 0; i < entries.size(); ++i) {
        if (m_beforeEntry)
            m_beforeEntry(i + 1);
        if (m_stop)
            return false;
        batch.start(entries.at(i));
        // Handing out the results final by now lets the disk take the copies waiting while
        // the next entries are staged.
        if (!sinceHandOut.isValid() || sinceHandOut.hasExpired(HandOutInterval) ||
            ++startedSince >= HandOutCount) {
            if (!handOut(batch, PassBatch::Wait::No))
                return false;
            sinceHandOut.start();
            startedSince = 0;
        }
        PassBatch::Copy copy = batch.work();
        // A long copy shows its entry, and the results before it, while it runs.
        const bool handedOut = !copy.takesLong() || handOut(batch, PassBatch::Wait::No);
        batch.copy(std::move(copy));
        if (!handedOut)
            return false;
    }
    if (!handOut(batch, PassBatch::Wait::ForDisk))
        return false;
    emit passEnded(direction);
    return true;
}

bool PassRunner::handOut(PassBatch &batch, PassBatch::Wait wait)
{
    const QList<PassLine> started = passLines(batch.takeStarted());
    const QList<PassLine> settled = passLines(batch.takeSettled(wait));
    if (started.isEmpty() && settled.isEmpty())
        return true;
    emit linesReady(started, settled);
    // Taken after the lines went out, so that however many went, the window's release of
    // them always lets the worker on.
    while (!m_unshown.tryAcquire(int(settled.size()), StopCheckInterval)) {
        if (m_stop)
            return false;
    }
    return true;
}
