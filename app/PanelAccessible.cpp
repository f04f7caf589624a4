/*
 * Presents a LinePanel to assistive technology as a list with its lines as items. Qt asks
 * panelFactory() for a panel's interface, and that interface makes a line's item when the line is
 * first asked for, so a long list costs nothing until it is read. Items store only the panel and a
 * row and ask the panel for the rest. They are dropped when the model is about to be reset.
 */
#include "app/PanelAccessible.h"

#include "app/LinePanel.h"

#include <QAbstractItemModel>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QHash>
#include <QPointer>
#include <QWindow>

namespace
{

class LineAccessible : public QAccessibleInterface
{
public:
    LineAccessible(LinePanel *panel, int row) : m_panel(panel), m_row(row) {}

    int row() const { return m_row; }

    // The panel pointer turns null once the panel is destroyed, and the row is checked against the
    // present count, so an outdated item reports itself invalid.
    bool isValid() const override { return m_panel && m_row < m_panel->lineCount(); }
    // A line has no QObject of its own, so Qt knows its interface only by the id it gets in
    // PanelAccessible::child().
    QObject *object() const override { return nullptr; }
    QWindow *window() const override
    {
        return m_panel ? m_panel->window()->windowHandle() : nullptr;
    }
    QAccessibleInterface *focusChild() const override { return nullptr; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    QAccessibleInterface *parent() const override
    {
        return m_panel ? QAccessible::queryAccessibleInterface(m_panel) : nullptr;
    }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QString text(QAccessible::Text t) const override
    {
        return t == QAccessible::Name && isValid() ? m_panel->line(m_row) : QString();
    }
    void setText(QAccessible::Text, const QString &) override {}
    QRect rect() const override
    {
        if (!isValid())
            return QRect();
        const QRect shown = m_panel->lineRect(m_row);
        if (shown.isEmpty())
            return QRect();
        // lineRect() is in viewport coordinates, while screen readers expect screen ones.
        return QRect(m_panel->viewport()->mapToGlobal(shown.topLeft()), shown.size());
    }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QAccessible::State state() const override
    {
        QAccessible::State state;
        if (!isValid()) {
            state.invalid = true;
            return state;
        }
        state.selectable = true;
        state.focusable = true;
        state.selected = m_panel->isSelected(m_row);
        state.focused = m_panel->hasFocus() && m_panel->currentLine() == m_row;
        state.offscreen = m_panel->lineRect(m_row).isEmpty();
        return state;
    }

private:
    QPointer<LinePanel> m_panel;
    int m_row;
};

class PanelAccessible : public QAccessibleWidget
{
public:
    explicit PanelAccessible(LinePanel *panel) : QAccessibleWidget(panel, QAccessible::List)
    {
        // The lines of a panel read anew are other lines.
        QObject::connect(panel->model(), &QAbstractItemModel::modelAboutToBeReset, panel,
                         [this] { dropLines(); });
    }
    ~PanelAccessible() override { dropLines(); }

    int childCount() const override { return int(panel()->lineCount()); }
    QAccessibleInterface *child(int index) const override
    {
        if (index < 0 || index >= panel()->lineCount())
            return nullptr;
        // Repeated questions about a row get the same item. If Qt no longer has an interface for
        // the stored id, a new item takes its place in the table.
        if (const auto known = m_lines.constFind(index); known != m_lines.cend()) {
            if (QAccessibleInterface *line = QAccessible::accessibleInterface(*known))
                return line;
        }
        auto *line = new LineAccessible(panel(), index);
        // Registering hands the item over to Qt, which deletes it in deleteAccessibleInterface();
        // dropLines() therefore works with ids, not pointers.
        m_lines.insert(index, QAccessible::registerAccessibleInterface(line));
        return line;
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        const auto *line = dynamic_cast<const LineAccessible *>(child);
        // The parent is compared too, so that a line of another panel is not given a place in this
        // one.
        return line && line->parent() == this ? line->row() : -1;
    }
    QAccessibleInterface *childAt(int x, int y) const override
    {
        const QPoint point = panel()->viewport()->mapFromGlobal(QPoint(x, y));
        const int row = panel()->lineAt(point);
        return row >= 0 ? child(row) : nullptr;
    }
    QAccessibleInterface *focusChild() const override
    {
        // Without a current line the row is -1, for which child() returns null.
        return panel()->hasFocus() ? child(panel()->currentLine()) : nullptr;
    }
    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.multiSelectable = true;
        state.extSelectable = true;
        return state;
    }

private:
    LinePanel *panel() const { return static_cast<LinePanel *>(widget()); }
    void dropLines()
    {
        for (const QAccessible::Id id : std::as_const(m_lines))
            QAccessible::deleteAccessibleInterface(id);
        m_lines.clear();
    }

    // Ids of the items made so far, by row; mutable because the const child() fills it on demand.
    mutable QHash<int, QAccessible::Id> m_lines;
};

QAccessibleInterface *panelFactory(const QString &className, QObject *object)
{
    // Qt tries an object's class name and then those of its base classes, so a subclass of
    // LinePanel is served as well. Null leaves other objects to the other factories.
    if (className == QLatin1String("LinePanel") && object && object->isWidgetType())
        return new PanelAccessible(static_cast<LinePanel *>(object));
    return nullptr;
}

} // namespace

void InstallPanelAccessible()
{
    // The static's initialiser runs on the first call only, however many panels are built.
    static const bool installed = [] {
        QAccessible::installFactory(panelFactory);
        return true;
    }();
    (void)installed;
}
