#include "app/PassFeed.h"

#include "app/LinePanel.h"
#include "transfer/PassRunner.h"

#include <QProgressBar>

PassFeed::PassFeed(PassRunner *runner, LinePanel *files, LinePanel *results, QProgressBar *bar,
                   QObject *parent)
    : QObject(parent), m_runner(runner), m_files(files), m_results(results), m_bar(bar)
{
    connect(runner, &PassRunner::passStarted, this,
            [this](Direction, qint32 entryCount) { passStarted(entryCount); });
    connect(runner, &PassRunner::linesReady, this, &PassFeed::linesReady);
}

void PassFeed::passStarted(qint32 entryCount)
{
    // The bar stands at the last entry the panels show: none yet.
    m_bar->setMaximum(entryCount);
    m_bar->setValue(0);
    m_lastShown = 0;
}

void PassFeed::linesReady(const QList<PassLine> &started, const QList<PassLine> &settled)
{
    // One insertion a panel for each hand-out; the panels keep the lines' own texts.
    if (!started.isEmpty())
        m_files->appendLines(started);
    if (settled.isEmpty())
        return;
    m_results->appendResults(settled);
    m_lastShown = settled.constLast().lineNo;
    m_bar->setValue(m_lastShown);
    m_runner->shown(settled.size());
}
