#include "app/PanelLines.h"

#include "app/PanelText.h"
#include "entries/EntryList.h"
#include "transfer/PassRunner.h"

#include <numeric>

namespace
{

// Results share so many beginnings; a result with another beginning is kept whole.
constexpr qsizetype MaxStarts = 32;

} // namespace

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
    const quint8 start = m_startOf.isEmpty() ? 0 : m_startOf.at(row);
    if (start == 0)
        return QString::number(number) + u' ' + ShownEntry(PanelText(text));
    // Of a long line only what the panel shows, and more, is put together with its beginning.
    const QStringView kept = QStringView(text).first(qMin(text.size(), 2 * PanelTextLength + 2));
    return QString::number(number) + u' ' +
           ShownEntry(PanelText(QString(m_starts.at(start - 1)).append(kept)));
}

void PanelLines::clear()
{
    if (m_texts.isEmpty())
        return;
    beginResetModel();
    m_numbers = QList<qint32>();
    m_texts = QStringList();
    m_startOf = QList<quint8>();
    m_starts.clear();
    endResetModel();
}

void PanelLines::setPlainText(const QString &text)
{
    beginResetModel();
    m_texts = text.split(u'\n');
    if (text.endsWith(u'\n'))
        m_texts.removeLast();
    m_numbers = QList<qint32>(m_texts.size(), 0);
    m_startOf = QList<quint8>();
    endResetModel();
}

void PanelLines::setEntries(const QStringList &entries)
{
    beginResetModel();
    m_texts = entries;
    m_numbers.resize(entries.size());
    std::iota(m_numbers.begin(), m_numbers.end(), 1);
    m_startOf = QList<quint8>();
    endResetModel();
}

quint8 PanelLines::startIndex(QStringView start)
{
    const qsizetype known = m_starts.indexOf(start);
    if (known >= 0)
        return quint8(known + 1);
    if (m_starts.size() == MaxStarts)
        return 0;
    m_starts.append(start.toString());
    return quint8(m_starts.size());
}

void PanelLines::appendLines(const QList<PassLine> &lines)
{
    if (lines.isEmpty())
        return;
    const int first = int(m_texts.size());
    beginInsertRows(QModelIndex(), first, first + int(lines.size()) - 1);
    if (!m_startOf.isEmpty())
        m_startOf.resize(first + lines.size(), 0);
    for (const PassLine &line : lines) {
        m_numbers.append(line.lineNo);
        m_texts.append(line.line);
    }
    endInsertRows();
}

void PanelLines::appendResults(const QList<PassLine> &lines)
{
    if (lines.isEmpty())
        return;
    const int first = int(m_texts.size());
    beginInsertRows(QModelIndex(), first, first + int(lines.size()) - 1);
    m_startOf.resize(first, 0);
    for (const PassLine &line : lines) {
        m_numbers.append(line.lineNo);
        const quint8 start = !line.line.isEmpty() && line.result.endsWith(line.line)
                                 ? startIndex(QStringView(line.result).chopped(line.line.size()))
                                 : 0;
        // Kept as the list line, which the list holds anyway, once its beginning is known.
        m_texts.append(start == 0 ? line.result : line.line);
        m_startOf.append(start);
    }
    endInsertRows();
}
