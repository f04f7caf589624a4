#pragma once

#include <QLabel>

// Tells screen readers a short message without moving the focus: an empty label that takes
// no room and reports the notification role, shown afresh with the message as its name.
// Orca speaks a notification when it is shown; events of other kinds, or an alert, reach it
// only for the focused control.
class Announcer : public QLabel
{
    Q_OBJECT

public:
    explicit Announcer(QWidget *parent);

    void announce(const QString &message);
};
