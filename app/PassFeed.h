#pragma once

#include <QList>
#include <QObject>
#include <QString>

class LinePanel;
class PassRunner;
class QProgressBar;
struct ByteProgress;
struct PassEntry;

// Shows a pass as its worker hands it out, each hand-out as it arrives: the list panel takes
// every entry whose work has begun, the result panel every final result, and the bar stands
// at the last of them. The worker learns how many results are shown, so that it never runs
// far ahead of the panels. The bar's text (also its tooltip and, for screen readers, its
// description) tells the bytes of a long pass, and then what the window puts there.
class PassFeed : public QObject
{
    Q_OBJECT

public:
    PassFeed(PassRunner *runner, LinePanel *files, LinePanel *results, QProgressBar *bar,
             QObject *parent = nullptr);

    // The number of the last entry whose result is shown, 0 before any.
    qint32 lastShown() const { return m_lastShown; }

    // The bar's text from now on, in place of the bytes, until the next call; empty: none.
    void showText(const QString &text);
    // As showText, but kept over the bytes and the next pass's start: until showText.
    void holdText(const QString &text);

private:
    void bytesCopied(const ByteProgress &progress);
    void setBarText(const QString &text);

    void passStarted(qint32 entryCount);
    void linesReady(const QList<PassEntry> &started, const QList<PassEntry> &settled);

    PassRunner *m_runner;
    LinePanel *m_files;
    LinePanel *m_results;
    QProgressBar *m_bar;
    qint32 m_lastShown = 0;
    bool m_textHeld = false;
};
