#pragma once

#include <QAbstractScrollArea>
#include <QAccessible>
#include <QList>
#include <QString>
#include <QStringList>

class PanelLines;
class QAbstractItemModel;
class QColor;
class QItemSelectionModel;
struct PassEntry;

// One of the window's two panels: numbered lines, one a row, drawn from a compact model so
// that a list of a million entries fits, and drawn only where they are on screen, so that
// appending to a long panel costs no more than to a short one. The lines are read, chosen
// and copied, not typed into: a click or the arrow keys pick a line, Shift and Ctrl widen
// the choice, Ctrl+A picks every line and Ctrl+C (or "Kopiuj" in its menu) copies the chosen
// lines as text, each ending in a line break. The menu opens from the keyboard too (the Menu
// key, Shift+F10) at the current line; entered from the keyboard, a panel that has no
// current line takes the first line in sight. A line wider than the panel is cut in its
// middle on screen, shown whole in its tooltip and copied whole. To a screen reader it is a list,
// each line an item.
class LinePanel : public QAbstractScrollArea
{
    Q_OBJECT

public:
    explicit LinePanel(QWidget *parent = nullptr);

    void clear();
    void setColour(const QColor &colour);
    // Lines as they stand, unnumbered: what the panel shows before any list is read.
    void setPlainText(const QString &text);
    // The list's entries, numbered from 1, in place of whatever the panel showed.
    void showEntries(const QStringList &entries);
    // Appends entries under their numbers, showing each one's list line, or its result.
    void appendEntries(const QList<PassEntry> &entries);

    // The lines as shown, one a row.
    QAbstractItemModel *model() const;
    qsizetype lineCount() const;
    QString line(int row) const;
    // The shown lines from first to last, each ending in a line break: what copying every
    // line gives.
    QString text() const;
    // The chosen lines alike, in their order.
    QString selectedText() const;
    void copy() const;
    void selectAll();
    bool isSelected(int row) const;
    // The line the keyboard is on, or -1.
    int currentLine() const;
    void setCurrentLine(int row);
    // Where a line is drawn in the viewport; empty while it is out of sight.
    QRect lineRect(int row) const;
    // The line at a point of the viewport, or -1.
    int lineAt(const QPoint &point) const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    bool viewportEvent(QEvent *event) override;

private:
    int lineHeight() const;
    // Lines that fit the viewport whole, at least one.
    int pageLines() const;
    void updateScrollRange();
    // Makes row the current line; chosen alone, or the lines from the anchor to it when
    // widen, or only the current line moved when keep; told to screen readers unless not
    // tell.
    void moveTo(int row, bool widen, bool keep, bool tell = true);
    void scrollTo(int row);
    // Tells a screen reader which line has the focus, and that the current line was chosen:
    // alone (Selection) or beside others (SelectionAdd).
    void tellFocus();
    void tellChosen(QAccessible::Event kind);
    // The panel's menu at a point of the viewport; from the keyboard, at the current line.
    void showMenu(const QPoint &at);
    QPoint currentLineCorner() const;

    PanelLines *m_lines;
    QItemSelectionModel *m_selection;
    int m_anchor = -1;
};
