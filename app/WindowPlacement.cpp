/*
 * Fits a window's frame into its screen's available area. FitIntoArea does the arithmetic and
 * fitToScreen() applies it. The constructor calls that once, then installs the event filter,
 * through which Show and Move events call it again.
 */
#include "app/WindowPlacement.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QtGlobal>

namespace
{

// How long after the first show a frame reported late still fits the window, in ms.
constexpr qint64 ReportedFrameTime = 3000;

} // namespace

QRect FitIntoArea(const QRect &wanted, const QRect &area)
{
    if (area.isEmpty())
        return wanted;
    // Capping the size first keeps each upper bound below from falling under its lower one; a
    // frame 400 wide at x 1800 in an area 1920 wide from 0 lands at 1520.
    const QSize size = wanted.size().boundedTo(area.size());
    const int x = qBound(area.left(), wanted.left(), area.left() + area.width() - size.width());
    const int y = qBound(area.top(), wanted.top(), area.top() + area.height() - size.height());
    return QRect(QPoint(x, y), size);
}

WindowPlacement::WindowPlacement(QWidget *window) : QObject(window), m_window(window)
{
    fitToScreen();
    window->installEventFilter(this);
}

void WindowPlacement::fitToScreen()
{
    const QRect frame = m_window->frameGeometry();
    // Null when the corner lies off every screen.
    QScreen *target = QGuiApplication::screenAt(frame.topLeft());
    if (!target)
        target = m_window->screen();
    if (!target)
        return;
    const QRect fitted = FitIntoArea(frame, target->availableGeometry());
    if (fitted == frame)
        return;
    m_window->move(fitted.topLeft());
    // resize() excludes the frame, so its margins come off: 800x630 around 800x600, fitted to
    // 800x500, gives 800x470.
    m_window->resize(fitted.size() - (frame.size() - m_window->size()));
}

bool WindowPlacement::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_window)
        return false;
    if (event->type() == QEvent::Show && !m_shown) {
        m_shown = true;
        fitToScreen();
        m_sinceShown.start();
    } else if (event->type() == QEvent::Move && m_shown && !m_reportedFrameFitted &&
               !m_sinceShown.hasExpired(ReportedFrameTime)) {
        // A window manager tells the frame only once it has placed the window.
        if (m_window->frameGeometry() != m_window->geometry()) {
            // Set first, since the move in fitToScreen() can bring another Move event here.
            m_reportedFrameFitted = true;
            fitToScreen();
        }
    }
    return false;
}
