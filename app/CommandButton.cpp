/*
 * Gives a push button a held state, in which it looks and acts unavailable but stays enabled for
 * Qt and so keeps the focus. Starting a command holds the focused button and disables the others;
 * ending it makes them all available again. Painting, mouse and key handlers and the accessible
 * interface each check the held state themselves, since isEnabled() stays true.
 */
#include "app/CommandButton.h"

#include "app/DesignColours.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

namespace
{

// What screen readers are told about a command button: a push button named by its caption,
// unavailable while disabled or held, pressed through its action.
class CommandButtonAccessible : public QAccessibleWidget
{
public:
    explicit CommandButtonAccessible(CommandButton *button)
        : QAccessibleWidget(button, QAccessible::Button)
    {
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name && button()->accessibleName().isEmpty())
            return button()->text().remove(u'&');
        return QAccessibleWidget::text(t);
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.pressed = button()->isDown();
        // The base class knows only of isEnabled(), which a held button still passes.
        if (button()->isHeld())
            state.disabled = true;
        return state;
    }

    QStringList actionNames() const override
    {
        return QStringList{pressAction()} + QAccessibleWidget::actionNames();
    }

    void doAction(const QString &actionName) override
    {
        if (actionName != pressAction()) {
            QAccessibleWidget::doAction(actionName);
            return;
        }
        // click() refuses a disabled button but not a held one, hence the second test.
        if (button()->isEnabled() && !button()->isHeld())
            button()->click();
    }

private:
    CommandButton *button() const { return static_cast<CommandButton *>(widget()); }
};

// Returning null lets Qt go on to other factories; the cast to CommandButton rests on the class
// name matched here.
QAccessibleInterface *commandButtonFactory(const QString &className, QObject *object)
{
    if (className == QLatin1String("CommandButton") && object && object->isWidgetType())
        return new CommandButtonAccessible(static_cast<CommandButton *>(object));
    return nullptr;
}

// A held button swallows just these keys; others, such as Tab, still reach the base class.
bool isPressKey(const QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Select:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return true;
    default:
        return false;
    }
}

} // namespace

CommandButton::CommandButton(QWidget *parent) : QPushButton(parent)
{
    // Before any interface is asked for, which the first caption already does.
    static const bool installed = [] {
        QAccessible::installFactory(commandButtonFactory);
        return true;
    }();
    (void)installed;
}

void CommandButton::setHeld(bool held)
{
    // Holding twice would save the greyed palette as the one to restore.
    if (held == m_held)
        return;
    m_held = held;
    if (held) {
        m_palette = palette();
        QPalette greyed = m_palette;
        for (const QPalette::ColorRole role : {QPalette::ButtonText, QPalette::Button}) {
            // The button is still enabled, so it draws from the Active and Inactive groups; they
            // take the Disabled colours.
            const QColor unavailable = greyed.color(QPalette::Disabled, role);
            greyed.setColor(QPalette::Active, role, unavailable);
            greyed.setColor(QPalette::Inactive, role, unavailable);
        }
        setPalette(greyed);
        // A button held while pressed must be let up here, because its release event will be
        // swallowed.
        setDown(false);
    } else {
        setPalette(m_palette);
    }
    // These flags say which state changed, not its new value; a reader asks state() for that, so
    // m_held is set beforehand.
    QAccessible::State changed;
    changed.disabled = true;
    QAccessibleStateChangeEvent event(this, changed);
    QAccessible::updateAccessibility(&event);
}

void CommandButton::setCommandsRunning(const QList<CommandButton *> &buttons, bool running)
{
    for (CommandButton *button : buttons) {
        // The window's focusWidget() also names the button while the window is inactive, when
        // hasFocus() would be false. With the second of three buttons focused, that one is held
        // and the first and third are disabled.
        if (running && button == button->window()->focusWidget()) {
            button->setHeld(true);
        } else {
            button->setHeld(false);
            button->setEnabled(!running);
        }
    }
}

void CommandButton::paintEvent(QPaintEvent *event)
{
    if (isEnabled() && !m_held) {
        QPushButton::paintEvent(event);
        return;
    }
    QPainter painter(this);
    const QPalette &colours = palette();
    painter.fillRect(rect(), colours.color(QPalette::Disabled, QPalette::Button));
    painter.fillRect(rect(), QBrush(UnavailableHatch, Qt::BDiagPattern));
    painter.setPen(UnavailableEdge);
    // A one-pixel outline reaches one pixel past the given size: for an 80 x 30 button, 79 x 29
    // covers it exactly.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
    painter.setPen(colours.color(QPalette::Disabled, QPalette::ButtonText));
    painter.drawText(rect(), Qt::AlignCenter | Qt::TextShowMnemonic, text());
    // A held button keeps the focus, and shows it by a thin line only: a style's focus frame
    // may tint the whole face, which would look available again.
    if (hasFocus()) {
        painter.setPen(QPen(colours.color(QPalette::Active, QPalette::Highlight), 1));
        // On an 80-pixel width the line runs from x = 2 to 77, two pixels in from either side.
        painter.drawRect(rect().adjusted(2, 2, -3, -3));
    }
}

void CommandButton::mousePressEvent(QMouseEvent *event)
{
    if (m_held)
        event->accept();
    else
        QPushButton::mousePressEvent(event);
}

void CommandButton::mouseReleaseEvent(QMouseEvent *event)
{
    if (m_held)
        event->accept();
    else
        QPushButton::mouseReleaseEvent(event);
}

// Qt sends the second press of a double click as this event, so it is held back separately.
void CommandButton::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (m_held)
        event->accept();
    else
        QPushButton::mouseDoubleClickEvent(event);
}

// The Space that ButtonRow sends in place of Return also ends here while the button is held.
void CommandButton::keyPressEvent(QKeyEvent *event)
{
    if (m_held && isPressKey(event))
        event->accept();
    else
        QPushButton::keyPressEvent(event);
}

void CommandButton::keyReleaseEvent(QKeyEvent *event)
{
    if (m_held && isPressKey(event))
        event->accept();
    else
        QPushButton::keyReleaseEvent(event);
}
