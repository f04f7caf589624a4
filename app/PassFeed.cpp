#include "app/PassFeed.h"

#include "app/PanelText.h"
#include "transfer/PassRunner.h"

#include <QPlainTextEdit>
#include <QProgressBar>

PassFeed::PassFeed(PassRunner *runner, QPlainTextEdit *files, QPlainTextEdit *results,
                   QProgressBar *bar, QObject *parent)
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
    QString files;
    for (const PassLine &line : started)
        files += NumberedPanelLine(line.lineNo, line.line) + u'\n';
    appendFiles(files);
    QString results;
    for (const PassLine &line : settled)
        results += NumberedPanelLine(line.lineNo, line.result) + u'\n';
    appendResults(results);
    if (!settled.isEmpty()) {
        m_lastShown = settled.constLast().lineNo;
        m_bar->setValue(m_lastShown);
        m_runner->shown(settled.size());
    }
}

void PassFeed::appendFiles(const QString &text)
{
    AppendPanelText(m_files, text);
}

void PassFeed::appendResults(const QString &text)
{
    AppendPanelText(m_results, text);
}
