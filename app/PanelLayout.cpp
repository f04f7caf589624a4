#include "app/PanelLayout.h"

#include <QEvent>
#include <QPointF>
#include <QRect>
#include <QWidget>

namespace
{

constexpr QRect DesignFilePanel(8, 96, 748, 250);
// The result panel's distance from the client area's edges.
constexpr int ResultLeft = 8, ResultTop = 417, ResultRight = 8, ResultBottom = 8;

} // namespace

PanelLayout::PanelLayout(QWidget *client, QWidget *filePanel, QWidget *resultPanel,
                         const QList<QWidget *> &above)
    : QObject(client), m_client(client), m_filePanel(filePanel), m_resultPanel(resultPanel)
{
    for (QWidget *widget : above)
        widget->raise();
    client->installEventFilter(this);
}

void PanelLayout::place()
{
    const QSize client = m_client->size();
    const QPointF designCentre = QRectF(DesignFilePanel).center();
    const QPointF centre(designCentre.x() * client.width() / DesignClientSize.width(),
                         designCentre.y() * client.height() / DesignClientSize.height());
    const QSize size = DesignFilePanel.size();
    m_filePanel->setGeometry(qRound(centre.x() - size.width() / 2.0),
                             qRound(centre.y() - size.height() / 2.0), size.width(), size.height());
    m_resultPanel->setGeometry(ResultLeft, ResultTop, client.width() - ResultLeft - ResultRight,
                               client.height() - ResultTop - ResultBottom);
}

bool PanelLayout::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_client && event->type() == QEvent::Resize)
        place();
    return false;
}
