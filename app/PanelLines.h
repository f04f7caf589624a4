#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QString>
#include <QStringList>

struct PassLine;

// The lines of one panel, kept as small as a million of them allow: per line only its number
// and the text it is made of, shared with whoever made it, never copied: a list entry, or a
// result. A result that ends in its list line (most do: "Brak pliku źródłowego: " and the
// line, the line itself after a restore) is kept as that line and its beginning, one of a
// few that all lines share, rather than as a text of its own. The shown line, "N text"
// with the text as PanelText and ShownEntry have it, is made only when asked for, for the
// few lines on screen. A line numbered 0 is shown as it stands, unnumbered: the panel's
// design text.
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
    // The index of start in m_starts, added there when there is room; 0 when there is none.
    quint8 startIndex(QStringView start);

    QList<qint32> m_numbers;
    QStringList m_texts;
    QList<quint8> m_startOf; // per line, 1 + the index in m_starts; 0: none; empty: all none
    QStringList m_starts;    // beginnings that results share
};
