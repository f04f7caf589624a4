#pragma once

#include <QList>
#include <QObject>
#include <QPointer>

class QWidget;

// The places of a window that F6 goes round, and Shift+F6 back: a row of buttons and the
// panels, in their order on screen. The Tab order is left as it is. Coming back to the row,
// the focus goes to the button of the row that had it last, or else to the row's first
// available one.
class FocusPlaces : public QObject
{
public:
    FocusPlaces(QWidget *window, const QList<QWidget *> &row, const QList<QWidget *> &panels);

private:
    void move(bool forward);
    // 0 for the row, 1 and on for the panels, -1 for anywhere else.
    int placeOf(const QWidget *widget) const;
    QWidget *rowTarget() const;

    QList<QPointer<QWidget>> m_row;
    QList<QPointer<QWidget>> m_panels;
    QPointer<QWidget> m_lastInRow;
};
