#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

struct PassEntry;
enum class Outcome : quint8;

// The lines of one panel, kept as small as a million of them allow: per line only its number,
// its outcome and the text it is made of, shared with whoever made it, never copied: a list
// entry, or the path a result names (most often the list line itself, which the list holds
// anyway). The shown line, "N text" with the result's words (ResultPrefix) before the path and
// the text as PanelText and ShownEntry have it, is made only when asked for, for the few lines
// on screen. A line numbered 0 is shown as it stands, unnumbered: the panel's design text.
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
    // Appends each entry under its number, with its outcome's words; one insertion.
    void appendEntries(const QList<PassEntry> &entries);

private:
    QList<qint32> m_numbers;
    QStringList m_texts;
    QList<Outcome> m_outcomes; // per line; empty while every line is without words (Pending)
};
