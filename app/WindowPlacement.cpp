#include "app/WindowPlacement.h"

#include <QtGlobal>

QRect FitIntoArea(const QRect &wanted, const QRect &area)
{
    if (area.isEmpty())
        return wanted;
    const QSize size = wanted.size().boundedTo(area.size());
    const int x = qBound(area.left(), wanted.left(), area.left() + area.width() - size.width());
    const int y = qBound(area.top(), wanted.top(), area.top() + area.height() - size.height());
    return QRect(QPoint(x, y), size);
}
