#pragma once

#include <QPalette>
#include <QPushButton>

// A button that starts a command. While a command runs it is unavailable; the one that has
// the focus then stays enabled, so that the focus stays on it and does not pass to the next
// control (a second Space would reach that one), but it is held: it ignores presses, looks
// unavailable and tells screen readers it is unavailable. Unavailable, held or disabled, it
// is drawn flat on a lighter, hatched face with a faint caption, whatever the style: the
// design's silver captions of idle buttons would otherwise look fainter than a disabled one.
class CommandButton : public QPushButton
{
    Q_OBJECT

public:
    explicit CommandButton(QWidget *parent = nullptr);

    bool isHeld() const { return m_held; }
    void setHeld(bool held);

    // Makes the buttons unavailable while a command runs, keeping the focus where it is;
    // available again once it has ended.
    static void setCommandsRunning(const QList<CommandButton *> &buttons, bool running);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;

private:
    bool m_held = false;
    QPalette m_palette; // the button's own palette, while held
};
