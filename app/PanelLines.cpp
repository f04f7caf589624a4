#include "app/PanelLines.h"

#include "app/PanelText.h"
#include "entries/EntryList.h"
#include "transfer/PassRunner.h"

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
    return QString::number(number) + u' ' + ShownEntry(PanelText(text));
}

void PanelLines::clear()
{
    if (m_texts.isEmpty())
        return;
    beginResetModel();
    m_numbers = QList<qint32>();
    m_texts = QStringList();
    endResetModel();
}

void PanelLines::setPlainText(const QString &text)
{
    beginResetModel();
    m_texts = text.split(u'\n');
    if (text.endsWith(u'\n'))
        m_texts.removeLast();
    m_numbers = QList<qint32>(m_texts.size(), 0);
    endResetModel();
}

void PanelLines::setEntries(const QStringList &entries)
{
    beginResetModel();
    m_texts = entries;
    m_numbers.resize(entries.size());
    std::iota(m_numbers.begin(), m_numbers.end(), 1);
    endResetModel();
}

template <typename Text> void PanelLines::append(const QList<PassLine> &lines, Text text)
{
    if (lines.isEmpty())
        return;
    const int first = int(m_texts.size());
    beginInsertRows(QModelIndex(), first, first + int(lines.size()) - 1);
    for (const PassLine &line : lines) {
        m_numbers.append(line.lineNo);
        m_texts.append(text(line));
    }
    endInsertRows();
}

void PanelLines::appendLines(const QList<PassLine> &lines)
{
    append(lines, [](const PassLine &line) { return line.line; });
}

void PanelLines::appendResults(const QList<PassLine> &lines)
{
    append(lines, [](const PassLine &line) { return line.result; });
}
