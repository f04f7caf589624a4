/*
 * Draws a model's lines in a scroll area and lets the mouse and keyboard choose among them. The
 * scroll bar counts lines, not pixels, and painting, hit testing and lineRect() all start from its
 * value. The current line and the chosen lines live in the selection model, while m_anchor holds
 * the fixed end of a widened choice. Key steps, plain and Shift clicks and drags end in moveTo(),
 * which updates these, scrolls the line into sight and tells screen readers. Model and selection
 * signals trigger the repaints.
 */
#include "app/LinePanel.h"

#include "app/PanelAccessible.h"
#include "app/PanelLines.h"

#include <QAccessible>
#include <QAction>
#include <QClipboard>
#include <QColor>
#include <QGuiApplication>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <QToolTip>

#include <algorithm>
#include <utility>

namespace
{

// Room left and right of a line's text, in pixels.
constexpr int TextMargin = 3;

} // namespace

LinePanel::LinePanel(QWidget *parent)
    : QAbstractScrollArea(parent), m_lines(new PanelLines(this)),
      m_selection(new QItemSelectionModel(m_lines, this))
{
    // Has to be in place before a screen reader first asks for this panel's interface.
    InstallPanelAccessible();
    setContextMenuPolicy(Qt::DefaultContextMenu);
    verticalScrollBar()->setSingleStep(1);

    auto *copyAction = new QAction(QStringLiteral("&Kopiuj"), this);
    copyAction->setShortcut(QKeySequence::Copy);
    // The shortcut works only while this panel has the focus, so two panels in one window can both
    // use the same keys.
    copyAction->setShortcutContext(Qt::WidgetShortcut);
    connect(copyAction, &QAction::triggered, this, &LinePanel::copy);
    addAction(copyAction);
    auto *selectAction = new QAction(QStringLiteral("Zaznacz &wszystko"), this);
    selectAction->setShortcut(QKeySequence::SelectAll);
    selectAction->setShortcutContext(Qt::WidgetShortcut);
    connect(selectAction, &QAction::triggered, this, &LinePanel::selectAll);
    addAction(selectAction);

    const auto changed = [this] {
        updateScrollRange();
        viewport()->update();
    };
    // A reset replaces the lines, so the old anchor row would point at an unrelated one. Inserted
    // rows leave the anchor alone. Both change the line count, hence the new scroll range.
    connect(m_lines, &QAbstractItemModel::modelReset, this, [this, changed] {
        m_anchor = -1;
        changed();
    });
    connect(m_lines, &QAbstractItemModel::rowsInserted, this, changed);
    connect(m_selection, &QItemSelectionModel::selectionChanged, viewport(),
            qOverload<>(&QWidget::update));
    connect(m_selection, &QItemSelectionModel::currentChanged, viewport(),
            qOverload<>(&QWidget::update));
}

void LinePanel::clear()
{
    m_lines->clear();
}

void LinePanel::setColour(const QColor &colour)
{
    QPalette colours = palette();
    // Sets the role in all colour groups, so the panel keeps this colour when it is inactive or
    // disabled.
    colours.setColor(QPalette::Base, colour);
    setPalette(colours);
}

void LinePanel::setPlainText(const QString &text)
{
    m_lines->setPlainText(text);
}

void LinePanel::showEntries(const QStringList &entries)
{
    m_lines->setEntries(entries);
}

void LinePanel::appendEntries(const QList<PassEntry> &entries)
{
    m_lines->appendEntries(entries);
}

QAbstractItemModel *LinePanel::model() const
{
    return m_lines;
}

qsizetype LinePanel::lineCount() const
{
    return m_lines->count();
}

QString LinePanel::line(int row) const
{
    // A row outside the lines gives an empty string; viewportEvent() relies on this when it passes
    // -1.
    return row >= 0 && row < m_lines->count() ? m_lines->shownLine(row) : QString();
}

QString LinePanel::text() const
{
    QString text;
    for (qsizetype row = 0; row < m_lines->count(); ++row)
        text += m_lines->shownLine(row) + u'\n';
    return text;
}

QString LinePanel::selectedText() const
{
    // Ranges, not indexes: every line chosen is one range, not a million indexes.
    QList<std::pair<int, int>> ranges;
    for (const QItemSelectionRange &range : m_selection->selection())
        ranges.append({range.top(), range.bottom()});
    // Ranges come in the order they were chosen, which need not be the order of the lines.
    std::sort(ranges.begin(), ranges.end());
    QString text;
    int next = 0; // ranges may overlap; each line is copied once
    for (const auto &[top, bottom] : std::as_const(ranges)) {
        // With ranges 2 to 5 and 4 to 8, the first copies 2 to 5 and sets next to 6, so the second
        // copies only 6 to 8.
        for (int row = qMax(top, next); row <= bottom; ++row)
            text += m_lines->shownLine(row) + u'\n';
        // qMax matters for a range inside an earlier one: after 2 to 9, the range 3 to 4 leaves
        // next at 10.
        next = qMax(next, bottom + 1);
    }
    return text;
}

void LinePanel::copy() const
{
    const QString text = selectedText();
    // With nothing chosen, the clipboard keeps what it had.
    if (!text.isEmpty())
        QGuiApplication::clipboard()->setText(text);
}

void LinePanel::selectAll()
{
    if (m_lines->count() == 0)
        return;
    // One range covers all the lines, however many there are. The current line and the anchor stay
    // where they were.
    m_selection->select(
        QItemSelection(m_lines->index(0), m_lines->index(int(m_lines->count()) - 1)),
        QItemSelectionModel::ClearAndSelect);
}

bool LinePanel::isSelected(int row) const
{
    return m_selection->isSelected(m_lines->index(row));
}

int LinePanel::currentLine() const
{
    // Without a current line the index is invalid and its row is -1, the value callers test for.
    return m_selection->currentIndex().row();
}

void LinePanel::setCurrentLine(int row)
{
    // Also chooses the line alone and makes it the anchor. An out-of-range row is brought to the
    // nearest line.
    moveTo(row, false, false);
}

int LinePanel::lineHeight() const
{
    // The added pixels also keep the height above zero, which the divisions by it depend on.
    return fontMetrics().height() + 2;
}

int LinePanel::pageLines() const
{
    // The minimum of one keeps Page Up and Page Down moving in a panel lower than a single line.
    return qMax(1, viewport()->height() / lineHeight());
}

QRect LinePanel::lineRect(int row) const
{
    const int top = (row - verticalScrollBar()->value()) * lineHeight();
    if (row < 0 || row >= m_lines->count() || top < 0 || top >= viewport()->height())
        return QRect();
    return QRect(0, top, viewport()->width(), lineHeight());
}

int LinePanel::lineAt(const QPoint &point) const
{
    if (point.y() < 0 || !viewport()->rect().contains(point))
        return -1;
    // The point may lie in the blank space below the last line, so the row is checked against the
    // count.
    const qsizetype row = verticalScrollBar()->value() + point.y() / lineHeight();
    return row < m_lines->count() ? int(row) : -1;
}

void LinePanel::updateScrollRange()
{
    const int page = pageLines();
    verticalScrollBar()->setPageStep(page);
    // The greatest value puts the last line at the bottom: 100 lines at 20 a page scroll from 0 to
    // 80, where rows 80 to 99 show. Fewer lines than a page leave nothing to scroll.
    verticalScrollBar()->setRange(0, int(qMax<qsizetype>(0, m_lines->count() - page)));
}

void LinePanel::paintEvent(QPaintEvent *event)
{
    QPainter painter(viewport());
    const int height = lineHeight();
    const int first = verticalScrollBar()->value() + event->rect().top() / height;
    // An empty panel gives -1 here, so the loop does not run.
    const int last = qMin<qsizetype>(m_lines->count() - 1, verticalScrollBar()->value() +
                                                               event->rect().bottom() / height);
    const QPalette::ColorGroup group =
        isEnabled() ? (isActiveWindow() ? QPalette::Active : QPalette::Inactive)
                    : QPalette::Disabled;
    const int current = currentLine();
    for (int row = first; row <= last; ++row) {
        const QRect rect = lineRect(row);
        const bool chosen = isSelected(row);
        if (chosen)
            painter.fillRect(rect, palette().brush(group, QPalette::Highlight));
        painter.setPen(palette().color(group, chosen ? QPalette::HighlightedText : QPalette::Text));
        const QRect textRect = rect.adjusted(TextMargin, 0, -TextMargin, 0);
        painter.drawText(
            textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
            fontMetrics().elidedText(m_lines->shownLine(row), Qt::ElideMiddle, textRect.width()));
        if (row == current && hasFocus()) {
            QStyleOptionFocusRect focus;
            focus.initFrom(this);
            focus.rect = rect;
            focus.backgroundColor =
                palette().color(group, chosen ? QPalette::Highlight : QPalette::Base);
            style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &painter, this);
        }
    }
}

void LinePanel::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    // A new height changes how many lines fit, and with it the page step and the greatest scroll
    // value.
    updateScrollRange();
}

void LinePanel::changeEvent(QEvent *event)
{
    QAbstractScrollArea::changeEvent(event);
    // The line height comes from the font, so a new font changes the page as a new size does.
    if (event->type() == QEvent::FontChange)
        updateScrollRange();
}

void LinePanel::scrollContentsBy(int, int)
{
    // The distances are not needed: painting reads the scroll bar's new value, so a repaint puts
    // the lines in their new places.
    viewport()->update();
}

void LinePanel::moveTo(int row, bool widen, bool keep, bool tell)
{
    if (m_lines->count() == 0)
        return;
    // Callers may pass a row past either end: Up on row 0 asks for -1 and stays on 0. The empty
    // case has to be ruled out first, as there would be no row to settle on.
    row = qBound(0, row, int(m_lines->count()) - 1);
    const QModelIndex index = m_lines->index(row);
    if (keep) {
        // Neither the choice nor the anchor changes, so a later Shift step still widens from the
        // old anchor.
        m_selection->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    } else if (widen && m_anchor >= 0 && m_anchor < m_lines->count()) {
        m_selection->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
        // The choice is rebuilt from the anchor each time, so it can shrink as well as grow: with
        // the anchor at 5, going to row 3 chooses 3 to 5, and then going to 4 leaves 4 to 5.
        m_selection->select(QItemSelection(m_lines->index(qMin(m_anchor, row)),
                                           m_lines->index(qMax(m_anchor, row))),
                            QItemSelectionModel::ClearAndSelect);
    } else {
        // Reached by a plain move, and by a widening one that has no usable anchor; the row then
        // starts a new choice.
        m_anchor = row;
        m_selection->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
    }
    scrollTo(row);
    if (!tell)
        return;
    if (!keep)
        tellChosen(widen ? QAccessible::SelectionAdd : QAccessible::Selection);
    tellFocus();
}

void LinePanel::scrollTo(int row)
{
    // Scrolls no further than needed. With 20 lines a page and the bar at 10, rows 10 to 29 are in
    // sight; row 30 sets the bar to 30 - 20 + 1 = 11, and row 15 leaves it alone.
    QScrollBar *bar = verticalScrollBar();
    if (row < bar->value())
        bar->setValue(row);
    else if (row >= bar->value() + pageLines())
        bar->setValue(row - pageLines() + 1);
}

void LinePanel::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    const int row = lineAt(event->position().toPoint());
    if (row < 0)
        return;
    // Ctrl is tested before Shift, so with both held the click toggles this one line. The line
    // becomes the anchor even if the click took it out of the choice.
    if (event->modifiers() & Qt::ControlModifier) {
        m_anchor = row;
        m_selection->setCurrentIndex(m_lines->index(row), QItemSelectionModel::Toggle);
        tellFocus();
    } else {
        moveTo(row, event->modifiers() & Qt::ShiftModifier, false);
    }
}

void LinePanel::mouseMoveEvent(QMouseEvent *event)
{
    // Without an anchor there is no line for the drag to widen from.
    if (!(event->buttons() & Qt::LeftButton) || m_anchor < 0)
        return;
    // Dragged past an edge, the choice goes on to the line beyond it.
    const int y = event->position().toPoint().y();
    const int top = verticalScrollBar()->value();
    // With the bar at 10 and 20 lines a page, a pointer above gives row 9 and one below gives row
    // 30, so each move event scrolls by one line. moveTo() bounds the row at the ends of the list.
    const int row = y < 0                       ? top - 1
                    : y >= viewport()->height() ? top + pageLines()
                                                : top + y / lineHeight();
    moveTo(row, true, false);
}

void LinePanel::keyPressEvent(QKeyEvent *event)
{
    const Qt::KeyboardModifiers keys = event->modifiers() & ~Qt::KeypadModifier;
    if ((event->key() == Qt::Key_Menu && keys == Qt::NoModifier) ||
        (event->key() == Qt::Key_F10 && keys == Qt::ShiftModifier)) {
        showMenu(currentLineCorner());
        return;
    }
    if (event == QKeySequence::Copy) {
        copy();
        return;
    }
    if (event == QKeySequence::SelectAll) {
        selectAll();
        return;
    }
    const int current = currentLine();
    int row = current;
    // The rows worked out here may lie outside the list; moveTo() brings them back, and does
    // nothing when there are no lines.
    switch (event->key()) {
    case Qt::Key_Up:
        row = current - 1;
        break;
    case Qt::Key_Down:
        row = current + 1;
        break;
    case Qt::Key_PageUp:
        row = current - pageLines();
        break;
    case Qt::Key_PageDown:
        row = current + pageLines();
        break;
    case Qt::Key_Home:
        row = 0;
        break;
    case Qt::Key_End:
        row = int(m_lines->count()) - 1;
        break;
    default:
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    // Before any line is current, a step lands on the first line.
    if (current < 0 && event->key() != Qt::Key_Home && event->key() != Qt::Key_End)
        row = 0;
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    // Ctrl alone moves the current line without choosing it. With Shift held too, Shift decides
    // and the choice is widened.
    moveTo(row, modifiers & Qt::ShiftModifier,
           (modifiers & Qt::ControlModifier) && !(modifiers & Qt::ShiftModifier));
}

void LinePanel::contextMenuEvent(QContextMenuEvent *event)
{
    showMenu(event->reason() == QContextMenuEvent::Mouse
                 ? viewport()->mapFromGlobal(event->globalPos())
                 : currentLineCorner());
}

QPoint LinePanel::currentLineCorner() const
{
    const QRect shown = lineRect(currentLine());
    // With no current line, or one scrolled out of sight, the menu opens at the viewport's top
    // left corner.
    return shown.isEmpty() ? QPoint(0, 0) : shown.bottomLeft() + QPoint(TextMargin, 0);
}

void LinePanel::showMenu(const QPoint &at)
{
    auto *menu = new QMenu(this);
    // popup() returns while the menu is open, so the menu has to delete itself. The actions belong
    // to the panel and outlive it.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addActions(actions());
    // Not exec(): the window goes on showing the command while the menu is open.
    menu->popup(viewport()->mapToGlobal(at));
}

void LinePanel::focusInEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusInEvent(event);
    // Reached from the keyboard (F6), the panel is on a line at once, for the screen reader to
    // read and the menu to act on; a click picks its own line.
    const Qt::FocusReason reason = event->reason();
    const bool byKey = reason == Qt::ShortcutFocusReason || reason == Qt::TabFocusReason ||
                       reason == Qt::BacktabFocusReason;
    // The scroll bar's value is the first line in sight, so entering the panel does not scroll it.
    // Telling is turned off because the queued call below does it.
    if (byKey && currentLine() < 0 && lineCount() > 0)
        moveTo(verticalScrollBar()->value(), false, false, false);
    // Qt tells screen readers of the panel's focus after this; the line is told after that,
    // so that the line, not the list, is what they read last.
    QMetaObject::invokeMethod(this, &LinePanel::tellFocus, Qt::QueuedConnection);
    // The current line's focus frame is drawn only while the panel has the focus, so gaining or
    // losing it needs a repaint.
    viewport()->update();
}

void LinePanel::focusOutEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusOutEvent(event);
    viewport()->update();
}

bool LinePanel::viewportEvent(QEvent *event)
{
    if (event->type() != QEvent::ToolTip)
        return QAbstractScrollArea::viewportEvent(event);
    // A line cut on screen is shown whole where the pointer rests on it.
    const auto *help = static_cast<QHelpEvent *>(event);
    const int row = lineAt(help->pos());
    const QString shown = line(row);
    if (row >= 0 && fontMetrics().horizontalAdvance(shown) > lineRect(row).width() - 2 * TextMargin)
        QToolTip::showText(help->globalPos(), shown, viewport(), lineRect(row));
    else
        QToolTip::hideText();
    return true;
}

void LinePanel::tellChosen(QAccessible::Event kind)
{
    const int row = currentLine();
    // Leaves early when no assistive technology is listening, so no line interfaces are made for
    // nothing.
    if (!QAccessible::isActive() || row < 0)
        return;
    if (QAccessibleInterface *list = QAccessible::queryAccessibleInterface(this)) {
        if (QAccessibleInterface *item = list->child(row)) {
            QAccessibleEvent chosen(item, kind);
            QAccessible::updateAccessibility(&chosen);
        }
    }
}

void LinePanel::tellFocus()
{
    const int row = currentLine();
    // The focus is checked here because focusInEvent() queues this call, and the focus may have
    // moved on before it runs.
    if (!QAccessible::isActive() || !hasFocus() || row < 0)
        return;
    if (QAccessibleInterface *list = QAccessible::queryAccessibleInterface(this)) {
        if (QAccessibleInterface *item = list->child(row)) {
            QAccessibleEvent focus(item, QAccessible::Focus);
            QAccessible::updateAccessibility(&focus);
        }
    }
}
