/*
 * Turns key presses on a group of buttons into focus moves and presses, through an event filter
 * installed on each button. An arrow key has the buttons put in their current order and the next
 * usable one focused; Return or Enter is replaced by Space events sent to the same button. Other
 * events go on to the button untouched.
 */
#include "app/ButtonRow.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QKeyEvent>

#include <algorithm>

ButtonRow::ButtonRow(const QList<QAbstractButton *> &buttons, QObject *parent) : QObject(parent)
{
    for (QAbstractButton *button : buttons) {
        m_buttons.append(button);
        button->installEventFilter(this);
    }
}

QList<QAbstractButton *> ButtonRow::inScreenOrder() const
{
    QList<QAbstractButton *> buttons;
    // A deleted button leaves a null QPointer behind and drops out here.
    for (const QPointer<QAbstractButton> &button : m_buttons)
        if (button)
            buttons.append(button);
    // Sorted anew for each move, so a changed layout counts at once; buttons with equal x keep the
    // order they were given in.
    std::stable_sort(buttons.begin(), buttons.end(), [](QAbstractButton *a, QAbstractButton *b) {
        return a->mapToGlobal(QPoint(0, 0)).x() < b->mapToGlobal(QPoint(0, 0)).x();
    });
    return buttons;
}

void ButtonRow::moveFocus(QAbstractButton *from, bool forward)
{
    const QList<QAbstractButton *> buttons = inScreenOrder();
    const qsizetype count = buttons.size();
    const qsizetype start = buttons.indexOf(from);
    for (qsizetype step = 1; step < count; ++step) {
        // Adding count - step goes backwards without a negative index: with four buttons, from
        // index 0, step 1 gives (0 + 3) % 4 = 3, the last one.
        QAbstractButton *next = buttons.at((start + (forward ? step : count - step)) % count);
        if (next->isEnabled() && next->isVisible() && next->focusPolicy() != Qt::NoFocus) {
            // Reasons of the keyboard, so that the style shows where the focus went.
            next->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return;
        }
    }
}

bool ButtonRow::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress)
        return false;
    auto *button = qobject_cast<QAbstractButton *>(watched);
    const auto *key = static_cast<QKeyEvent *>(event);
    // Arrows on the keypad carry KeypadModifier and still count; with Ctrl, Shift or Alt the key
    // is left to the button.
    if (!button || (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
        return false;
    switch (key->key()) {
    case Qt::Key_Left:
    case Qt::Key_Up:
        moveFocus(button, false);
        return true;
    case Qt::Key_Right:
    case Qt::Key_Down:
        moveFocus(button, true);
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // As a Space pressed and let go, so that the button treats both keys alike; a key
        // held down presses once, as Space does.
        if (!key->isAutoRepeat()) {
            const QString space(u' ');
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, space);
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, space);
            // Both events pass through this filter too, and leave it by the default case.
            QCoreApplication::sendEvent(button, &press);
            QCoreApplication::sendEvent(button, &release);
        }
        return true;
    default:
        return false;
    }
}
