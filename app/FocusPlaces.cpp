/*
 * Moves the focus round a ring of places with two window-wide shortcuts. Each shortcut calls
 * move(), which asks placeOf() where the focus is and steps on until a place can take it. A
 * focusChanged handler remembers the row's last focused button, and rowTarget() prefers that one.
 * Widgets are held by QPointer, so a destroyed one is passed over.
 */
#include "app/FocusPlaces.h"

#include <QAction>
#include <QApplication>
#include <QWidget>

namespace
{

bool canTakeFocus(const QWidget *widget)
{
    return widget && widget->isEnabled() && widget->isVisible() &&
           widget->focusPolicy() != Qt::NoFocus;
}

} // namespace

FocusPlaces::FocusPlaces(QWidget *window, const QList<QWidget *> &row,
                         const QList<QWidget *> &panels)
    : QObject(window)
{
    for (QWidget *widget : row)
        m_row.append(widget);
    for (QWidget *widget : panels)
        m_panels.append(widget);
    const auto addKey = [this, window](const QKeySequence &key, bool forward) {
        auto *action = new QAction(window);
        action->setShortcut(key);
        window->addAction(action);
        connect(action, &QAction::triggered, this, [this, forward] { move(forward); });
    };
    addKey(Qt::Key_F6, true);
    addKey(QKeyCombination(Qt::ShiftModifier, Qt::Key_F6), false);
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) {
        // Focus going to a panel, or to nothing, leaves the remembered button alone.
        if (placeOf(now) == 0)
            m_lastInRow = now;
    });
}

int FocusPlaces::placeOf(const QWidget *widget) const
{
    if (!widget)
        return -1;
    for (const QPointer<QWidget> &button : m_row)
        if (button == widget)
            return 0;
    // A panel also counts when the focus is on a widget inside it.
    for (qsizetype i = 0; i < m_panels.size(); ++i)
        if (m_panels.at(i) && (m_panels.at(i) == widget || m_panels.at(i)->isAncestorOf(widget)))
            return int(i) + 1;
    return -1;
}

QWidget *FocusPlaces::rowTarget() const
{
    if (canTakeFocus(m_lastInRow))
        return m_lastInRow;
    for (const QPointer<QWidget> &button : m_row)
        if (canTakeFocus(button))
            return button;
    return nullptr;
}

void FocusPlaces::move(bool forward)
{
    const int count = int(m_panels.size()) + 1;
    const int here = placeOf(QApplication::focusWidget());
    // From anywhere else, forward starts at the row and back at the last panel.
    int place = here < 0 ? (forward ? count - 1 : 0) : here;
    // At most one full round, so the focus stays put when no place is available.
    for (int step = 0; step < count; ++step) {
        // Adding count - 1 steps back without going negative. With two panels count is 3: back
        // from the row is (0 + 2) % 3 = 2, the last panel.
        place = (place + (forward ? 1 : count - 1)) % count;
        QWidget *target = place == 0 ? rowTarget() : m_panels.at(place - 1).data();
        // A panel is reached whatever its focus policy: Tab passes it by, F6 does not.
        if (target && target->isEnabled() && target->isVisible()) {
            target->setFocus(Qt::ShortcutFocusReason);
            return;
        }
    }
}
