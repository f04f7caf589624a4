#pragma once

#include <QList>
#include <QObject>

class LinePanel;
class PassRunner;
class QProgressBar;
struct PassLine;

// Shows a pass as its worker hands it out, each hand-out as it arrives: the list panel takes
// every entry whose work has begun, the result panel every final result, and the bar stands
// at the last of them. The worker learns how many results are shown, so that it never runs
// far ahead of the panels.
class PassFeed : public QObject
{
    Q_OBJECT

public:
    PassFeed(PassRunner *runner, LinePanel *files, LinePanel *results, QProgressBar *bar,
             QObject *parent = nullptr);

    // The number of the last entry whose result is shown, 0 before any.
    qint32 lastShown() const { return m_lastShown; }

private:
    void passStarted(qint32 entryCount);
    void linesReady(const QList<PassLine> &started, const QList<PassLine> &settled);

    PassRunner *m_runner;
    LinePanel *m_files;
    LinePanel *m_results;
    QProgressBar *m_bar;
    qint32 m_lastShown = 0;
};
