#include "app/PassFeed.h"

#include "app/LinePanel.h"
#include "app/PassSummary.h"
#include "transfer/PassRunner.h"

#include <QProgressBar>

PassFeed::PassFeed(PassRunner *runner, LinePanel *files, LinePanel *results, QProgressBar *bar,
                   QObject *parent)
    : QObject(parent), m_runner(runner), m_files(files), m_results(results), m_bar(bar)
{
    connect(runner, &PassRunner::passStarted, this,
            [this](Direction, qint32 entryCount) { passStarted(entryCount); });
    connect(runner, &PassRunner::linesReady, this, &PassFeed::linesReady);
    connect(runner, &PassRunner::bytesCopied, this, &PassFeed::bytesCopied);
}

void PassFeed::showText(const QString &text)
{
    m_textHeld = false;
    setBarText(text);
}

void PassFeed::holdText(const QString &text)
{
    m_textHeld = true;
    setBarText(text);
}

void PassFeed::bytesCopied(const ByteProgress &progress)
{
    if (!m_textHeld)
        setBarText(ByteProgressText(progress));
}

void PassFeed::setBarText(const QString &text)
{
    // The bar's value stays the entries; its text is free.
    QString format = text;
    m_bar->setFormat(format.replace(u'%', QStringLiteral("%%")));
    m_bar->setTextVisible(!text.isEmpty());
    // A text wider than the bar is whole in its tooltip, and screen readers read it on request.
    m_bar->setToolTip(text);
    m_bar->setAccessibleDescription(SpokenForm(text));
}

void PassFeed::passStarted(qint32 entryCount)
{
    // The bar stands at the last entry the panels show: none yet.
    m_bar->setMaximum(entryCount);
    m_bar->setValue(0);
    m_lastShown = 0;
    if (!m_textHeld)
        setBarText(QString());
}

void PassFeed::linesReady(const QList<PassEntry> &started, const QList<PassEntry> &settled)
{
    // One insertion a panel for each hand-out; the panels keep the entries' own paths.
    if (!started.isEmpty())
        m_files->appendEntries(started);
    if (settled.isEmpty())
        return;
    m_results->appendEntries(settled);
    m_lastShown = settled.constLast().number;
    m_bar->setValue(m_lastShown);
    m_runner->shown(settled.size());
}
