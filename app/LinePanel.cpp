#include "app/LinePanel.h"

#include "app/PanelLines.h"

#include <QAction>
#include <QClipboard>
#include <QColor>
#include <QGuiApplication>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QStyledItemDelegate>

#include <algorithm>
#include <utility>

namespace
{

// Lines laid out at a time, about a tenth of a millisecond's work.
constexpr int LayoutStep = 2000;

// Every line as high as text in the panel's font and no wider than the panel: a list's views
// would otherwise take the width of its first line for all of them, and a long first line
// would leave every other one uncut.
class LineDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        return QSize(1, QStyledItemDelegate::sizeHint(option, index).height());
    }
};

} // namespace

LinePanel::LinePanel(QWidget *parent) : QListView(parent), m_lines(new PanelLines(this))
{
    setModel(m_lines);
    setItemDelegate(new LineDelegate(this));
    // Every line one row of one height: the view lays out a million of them without asking
    // each for its size. It lays them out afresh after every insertion, so in steps between
    // which the window goes on answering, rather than all at once.
    setUniformItemSizes(true);
    setLayoutMode(QListView::Batched);
    setBatchSize(LayoutStep);
    setWordWrap(false);
    setTextElideMode(Qt::ElideMiddle);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setTabKeyNavigation(false);
    setContextMenuPolicy(Qt::ActionsContextMenu);

    auto *copyAction = new QAction(QStringLiteral("&Kopiuj"), this);
    copyAction->setShortcut(QKeySequence::Copy);
    copyAction->setShortcutContext(Qt::WidgetShortcut);
    connect(copyAction, &QAction::triggered, this, &LinePanel::copy);
    addAction(copyAction);
    auto *selectAction = new QAction(QStringLiteral("Zaznacz &wszystko"), this);
    selectAction->setShortcut(QKeySequence::SelectAll);
    selectAction->setShortcutContext(Qt::WidgetShortcut);
    connect(selectAction, &QAction::triggered, this, &QAbstractItemView::selectAll);
    addAction(selectAction);
}

void LinePanel::clear()
{
    m_lines->clear();
}

void LinePanel::setColour(const QColor &colour)
{
    QPalette colours = palette();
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

void LinePanel::appendLines(const QList<PassLine> &lines)
{
    m_lines->appendLines(lines);
}

void LinePanel::appendResults(const QList<PassLine> &lines)
{
    m_lines->appendResults(lines);
}

qsizetype LinePanel::lineCount() const
{
    return m_lines->count();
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
    for (const QItemSelectionRange &range : selectionModel()->selection())
        ranges.append({range.top(), range.bottom()});
    std::sort(ranges.begin(), ranges.end());
    QString text;
    int next = 0; // ranges may overlap; each line is copied once
    for (const auto &[top, bottom] : std::as_const(ranges)) {
        for (int row = qMax(top, next); row <= bottom; ++row)
            text += m_lines->shownLine(row) + u'\n';
        next = qMax(next, bottom + 1);
    }
    return text;
}

void LinePanel::copy() const
{
    const QString text = selectedText();
    if (!text.isEmpty())
        QGuiApplication::clipboard()->setText(text);
}

void LinePanel::keyPressEvent(QKeyEvent *event)
{
    // The list's own Ctrl+C would copy only the current line.
    if (event == QKeySequence::Copy) {
        copy();
        event->accept();
        return;
    }
    QListView::keyPressEvent(event);
}
