#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QString>
#include <QStringList>

struct PassLine;

// The lines of one panel, kept as small as a million of them allow: per line only its number
// and the text it is made of (a list entry or a result, shared with whoever made it, never
// copied); the shown line, "N text" with the text as PanelText and ShownEntry have it, is
// made only when asked for, for the few lines on screen. A line numbered 0 is shown as it
// stands, unnumbered: the panel's design text.
class PanelLines : public QAbstractListModel
{
    Q_OBJECT

public:
    explicit PanelLines(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    qsizetype count() const { return m_texts.size(); }
    // The line at row as the panel shows it.
    QString shownLine(qsizetype row) const;

    void clear();
    // Text's lines as they stand, unnumbered; a final line break ends the last line.
    void setPlainText(const QString &text);
    // The list's entries, numbered from 1; the list itself is kept, not copied.
    void setEntries(const QStringList &entries);
    // Appends each line's list line, or its result, under its number; one insertion.
    void appendLines(const QList<PassLine> &lines);
    void appendResults(const QList<PassLine> &lines);

private:
    template <typename Text> void append(const QList<PassLine> &lines, Text text);

    QList<qint32> m_numbers;
    QStringList m_texts;
};
