/*
 * Holds a panel's lines as parallel lists of numbers, texts and outcomes under one row index, and
 * puts a line's words together only when data() or shownLine() is asked for it. The outcome list
 * is either empty or as long as the other two. Replacing the content resets the model, while
 * appended entries are one row insertion, so attached views stay in step.
 */
#include "app/PanelLines.h"

#include "app/PanelText.h"
#include "app/ProgramTexts.h"
#include "entries/EntryList.h"
#include "transfer/PassEntry.h"

#include <algorithm>
#include <numeric>

PanelLines::PanelLines(QObject *parent) : QAbstractListModel(parent) {}

int PanelLines::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_texts.size());
}

QVariant PanelLines::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_texts.size())
        return QVariant();
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
        return shownLine(index.row());
    return QVariant();
}

QString PanelLines::shownLine(qsizetype row) const
{
    const qint32 number = m_numbers.at(row);
    const QString &text = m_texts.at(row);
    if (number == 0)
        return text;
    const QString prefix = m_outcomes.isEmpty() ? QString() : ResultPrefix(m_outcomes.at(row));
    if (prefix.isEmpty())
        return QString::number(number) + u' ' + ShownEntry(PanelText(text));
    // Of a long line only what the panel shows, and more, is put together with its words.
    const QStringView kept = QStringView(text).first(qMin(text.size(), 2 * PanelTextLength + 2));
    // PanelText shows at most 4096 code points, which is up to 8192 units, so the 8194 kept reach
    // past all that is shown and still make it add its "…".
    return QString::number(number) + u' ' + ShownEntry(PanelText(QString(prefix).append(kept)));
}

void PanelLines::clear()
{
    if (m_texts.isEmpty())
        return;
    beginResetModel();
    // New lists instead of clear(), which would keep their capacity.
    m_numbers = QList<qint32>();
    m_texts = QStringList();
    m_outcomes = QList<Outcome>();
    endResetModel();
}

void PanelLines::setPlainText(const QString &text)
{
    beginResetModel();
    m_texts = text.split(u'\n');
    // For "a\nb\n" split gives a third, empty piece, dropped here; an empty text still makes one
    // empty line.
    if (text.endsWith(u'\n'))
        m_texts.removeLast();
    m_numbers = QList<qint32>(m_texts.size(), 0);
    m_outcomes = QList<Outcome>();
    endResetModel();
}

void PanelLines::setEntries(const QStringList &entries)
{
    beginResetModel();
    m_texts = entries;
    m_numbers.resize(entries.size());
    std::iota(m_numbers.begin(), m_numbers.end(), 1);
    m_outcomes = QList<Outcome>();
    endResetModel();
}

void PanelLines::appendEntries(const QList<PassEntry> &entries)
{
    if (entries.isEmpty())
        return;
    const int first = int(m_texts.size());
    // The last row is inclusive: 3 entries after 10 lines take rows 10 to 12.
    beginInsertRows(QModelIndex(), first, first + int(entries.size()) - 1);
    // The outcomes are kept only once a line has one: the file panel's lines never do.
    const bool keep = !m_outcomes.isEmpty() ||
                      std::any_of(entries.begin(), entries.end(), [](const PassEntry &entry) {
                          return entry.outcome != Outcome::Pending;
                      });
    // The first time outcomes are kept, the earlier lines get Pending so that rows match; later
    // this changes nothing.
    if (keep)
        m_outcomes.resize(first, Outcome::Pending);
    for (const PassEntry &entry : entries) {
        m_numbers.append(entry.number);
        m_texts.append(entry.path);
        if (keep)
            m_outcomes.append(entry.outcome);
    }
    endInsertRows();
}
