#pragma once

#include "OutcomeNames.h"
#include "transfer/PassBatch.h"

#include <QList>
#include <QStringList>

// The results a batch hands out, in order: every entry's, once its copy is on the disk.
inline QList<EntryResult> ResultsOf(const QList<PassEntry> &entries)
{
    QList<EntryResult> results;
    for (const PassEntry &entry : entries)
        results << EntryResult{entry.outcome, entry.path};
    return results;
}

// Every entry added so far, settled: the batch waits for the disk.
inline QList<EntryResult> TakeResults(PassBatch &batch)
{
    batch.takeStarted();
    return ResultsOf(batch.takeSettled(PassBatch::Wait::ForDisk));
}

// The entries final by now, without waiting for the disk.
inline QList<EntryResult> TakeFinished(PassBatch &batch)
{
    batch.takeStarted();
    return ResultsOf(batch.takeSettled(PassBatch::Wait::No));
}

// Each result as "outcome path", the path without the tree it lies in.
inline QStringList resultTexts(const QList<EntryResult> &results, const QString &root)
{
    QStringList texts;
    for (const EntryResult &result : results)
        texts << OutcomeName(result.outcome) + u' ' + QString(result.path).remove(root);
    return texts;
}
