#pragma once

#include <QList>
#include <QObject>
#include <QPointer>

class QAbstractButton;

// A row of buttons driven from the keyboard as a row: Left and Up move the focus to the
// button before, Right and Down to the one after, in their order on screen and round at
// the ends, passing over buttons that are unavailable; Return and Enter press the focused
// one, as Space does. The Tab order is left as it is, so buttons that Tab skips are
// reached this way.
class ButtonRow : public QObject
{
public:
    ButtonRow(const QList<QAbstractButton *> &buttons, QObject *parent);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // The buttons in their order on screen, left to right.
    QList<QAbstractButton *> inScreenOrder() const;
    void moveFocus(QAbstractButton *from, bool forward);

    QList<QPointer<QAbstractButton>> m_buttons;
};
