#include "transfer/PassRunner.h"

#include "entries/EntryList.h"
#include "transfer/ContainerTrust.h"
#include "transfer/KnownSame.h"
#include "transfer/SourceTally.h"
#include "transfer/WatchedOperations.h"

#include <QCryptographicHash>
#include <QScopeGuard>

#include <cmath>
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
// A pass that has run this long tells its bytes, this often, in milliseconds; it judges its
// pace only once it has run for PaceJudgedAfter. Its sources are added up from TallyFrom on,
// so that a short pass is spared the looks and a long one mostly knows its whole when it
// first tells its bytes.
constexpr qint64 TallyFrom = 1000;
constexpr qint64 BytesToldAfter = 2000;
constexpr qint64 BytesInterval = 250;
constexpr qint64 PaceJudgedAfter = 3000;

} // namespace

PassRunner::PassRunner(QObject *parent) : QObject(parent), m_unshown(MaxUnshown)
{
    qRegisterMetaType<Direction>();
    qRegisterMetaType<PassEntry>();
    qRegisterMetaType<QList<PassEntry>>();
    qRegisterMetaType<PassCounts>();
    qRegisterMetaType<ByteProgress>();
}

PassRunner::~PassRunner() = default;

void PassRunner::stop()
{
    m_stop = true;
}

void PassRunner::stopCommand()
{
    m_commandStop = true;
}

void PassRunner::allowCommands()
{
    m_commandStop = false;
}

bool PassRunner::copied(qint64 bytes)
{
    m_bytesCurrent += bytes;
    tellBytes();
    return !stopping();
}

void PassRunner::tellBytes()
{
    if (!m_passClock.isValid() || !m_passClock.hasExpired(TallyFrom))
        return;
    if (!m_tally)
        m_tally = std::make_unique<SourceTally>(m_passEntries, m_passDirection, m_passWorkDir);
    if (!m_passClock.hasExpired(BytesToldAfter) ||
        (m_sinceBytes.isValid() && !m_sinceBytes.hasExpired(BytesInterval)))
        return;
    ByteProgress progress;
    progress.done = m_bytesFinished + m_bytesCurrent;
    progress.total = m_tally->total();
    if (progress.total == 0 || (progress.total < 0 && progress.done == 0))
        return; // nothing to copy, or nothing to tell yet
    m_sinceBytes.start();
    if (progress.total > 0) {
        // A source copied again while it changed counts twice: the whole bounds it.
        progress.done = qMin(progress.done, progress.total);
        const qint64 elapsed = m_passClock.elapsed();
        if (elapsed >= PaceJudgedAfter && progress.done > 0)
            progress.secondsLeft =
                qint64(std::ceil(double(progress.total - progress.done) * double(elapsed) /
                                 double(progress.done) / 1000.0));
    }
    emit bytesCopied(progress);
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
    m_same.forgetLooks();
    for (const Direction direction : directions) {
        if (stopping() || !runPass(listPath, workDir, direction, &m_same))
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
    m_counts = {};
    // The bytes: those done so far, and, once the pass has run a while, those of every
    // source, added up beside it.
    m_passEntries = entries;
    m_passDirection = direction;
    m_passWorkDir = workDir;
    m_bytesFinished = 0;
    m_bytesCurrent = 0;
    m_passClock.start();
    m_sinceBytes.invalidate();
    const auto passOver = qScopeGuard([&] {
        m_tally.reset();
        m_passEntries.clear();
        m_passClock.invalidate();
    });

    PassBatch batch(
        direction, workDir, listPath, PathStyle::Native(),
        std::make_shared<WatchedOperations>(m_operations, static_cast<CopyWatch *>(this)));
    batch.setKnownSame(same);
    batch.readAhead(entries);
    // Every copy that a stop leaves in place is shown, and none other.
    const auto stopped = [&] {
        handOut(batch, PassBatch::Wait::Stopped);
        emit passStopped(direction, m_counts);
        return false;
    };
    // Not started: the first entry goes out as its work begins.
    QElapsedTimer sinceHandOut;
    qsizetype startedSince = 0; // entries started since the last hand-out
    for (qint32 i = 0; i < entries.size(); ++i) {
        if (m_beforeEntry)
            m_beforeEntry(i + 1);
        if (stopping())
            return stopped();
        batch.start(entries.at(i));
        // Handing out the results final by now lets the disk take the copies waiting while
        // the next entries are staged.
        if (!sinceHandOut.isValid() || sinceHandOut.hasExpired(HandOutInterval) ||
            ++startedSince >= HandOutCount) {
            if (!handOut(batch, PassBatch::Wait::No))
                return stopped();
            sinceHandOut.start();
            startedSince = 0;
        }
        PassBatch::Copy copy = batch.work();
        // A long copy shows its entry, and the results before it, while it runs.
        const bool handedOut = !copy.takesLong() || handOut(batch, PassBatch::Wait::No);
        batch.copy(std::move(copy));
        m_bytesFinished += batch.lastSourceSize();
        m_bytesCurrent = 0;
        if (!handedOut)
            return stopped();
    }
    // A copy stopped inside the last entry is not handed out as a failure.
    if (stopping() || !handOut(batch, PassBatch::Wait::ForDisk))
        return stopped();
    emit passEnded(direction, m_counts);
    return true;
}

bool PassRunner::handOut(PassBatch &batch, PassBatch::Wait wait)
{
    const QList<PassEntry> started = batch.takeStarted();
    const QList<PassEntry> settled = batch.takeSettled(wait);
    for (const PassEntry &entry : settled)
        m_counts.add(entry.outcome);
    tellBytes();
    if (started.isEmpty() && settled.isEmpty())
        return true;
    emit linesReady(started, settled);
    // Taken after the lines went out, so that however many went, the window's release of
    // them always lets the worker on.
    while (!m_unshown.tryAcquire(int(settled.size()), StopCheckInterval)) {
        if (stopping())
            return false;
    }
    return true;
}
