#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QRect>

class QWidget;

// Where a window whose frame would be wanted goes within area: unchanged when it fits;
// otherwise moved just far enough to fit, and made smaller only along a side that is longer
// than the area's. An empty area leaves the window where it is.
QRect FitIntoArea(const QRect &wanted, const QRect &area);

// Keeps a top-level window within its screen's available area: at once, when it is first
// shown (its frame's size may be known by then), and once more when a window manager reports
// the frame after placing the window, within a few seconds of that show. Never later, so
// that a window moved or sized by hand stays as it is put.
class WindowPlacement : public QObject
{
public:
    // Fits window at once; lives as its child.
    explicit WindowPlacement(QWidget *window);

    // Fits the window to the screen its frame's top left corner is on.
    void fitToScreen();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *m_window;
    bool m_shown = false;
    QElapsedTimer m_sinceShown;
    bool m_reportedFrameFitted = false; // fitted once to the frame the window manager told
};
