#pragma once

#include <QList>
#include <QListView>
#include <QString>
#include <QStringList>

class PanelLines;
class QColor;
struct PassLine;

// One of the window's two panels: numbered lines, one a row, drawn from a compact model so
// that a list of a million entries fits. The lines are read, selected and copied, not typed
// into: a click or the arrow keys pick a line, Shift and Ctrl widen the choice, Ctrl+A picks
// every line and Ctrl+C (or "Kopiuj" in its menu) copies the chosen lines as text, each
// ending in a line break. A line longer than the panel is cut in its middle on screen and
// copied whole. To a screen reader it is a list, each line an item.
class LinePanel : public QListView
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
    // Appends lines under their numbers, showing each one's list line, or its result.
    void appendLines(const QList<PassLine> &lines);
    void appendResults(const QList<PassLine> &lines);

    qsizetype lineCount() const;
    // The shown lines from first to last, each ending in a line break: what copying every
    // line gives.
    QString text() const;
    // The chosen lines alike, in their order.
    QString selectedText() const;
    void copy() const;

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    PanelLines *m_lines;
};
