#include "app/PanelLayout.h"

#include <QEvent>
#include <QPointF>
#include <QRect>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <numeric>

namespace
{

constexpr QRect DesignFilePanel(8, 96, 748, 250);
constexpr int Margin = 8; // left, right of the panels, and below the result panel
// The rows between the two panels: the bar 13 below the file panel, the heading 32 below
// the bar's top, the result panel 26 below the heading's top.
constexpr int BarGap = 13, BarToHeading = 32, HeadingToPanel = 26;
// Height the rows take besides the two panels.
constexpr int RowsHeight = DesignClientSize.height() - 2 * DesignFilePanel.height();
// The fewest pixels a panel keeps: a few lines and its frame.
constexpr int MinimumPanelHeight = 64;

// The row of buttons as designed; the design leaves 7 pixels right of it.
constexpr int ButtonTop = 40, ButtonGap = 6, RowRight = 7;
constexpr int DesignButtonWidths[] = {150, 150, 150, 141};
constexpr int DesignCloseLeft = 616;
constexpr int DesignRowWidths =
    std::accumulate(std::begin(DesignButtonWidths), std::end(DesignButtonWidths), 0);
// Narrower than this, the buttons narrow; wider, only the gap before the last one changes.
constexpr int NarrowedBelow =
    Margin + 3 * DesignButtonWidths[0] + 3 * ButtonGap + DesignButtonWidths[3] + RowRight;

} // namespace

PanelLayout::PanelLayout(QWidget *client, const LayoutControls &controls)
    : QObject(client), m_client(client), m_controls(controls)
{
    // Narrowed alike, the buttons keep room for their captions.
    double narrowest = 0;
    for (qsizetype i = 0; i < m_controls.buttons.size() && i < 4; ++i)
        narrowest = std::max(narrowest, double(m_controls.buttons.at(i)->sizeHint().width()) /
                                            DesignButtonWidths[i]);
    int minimumWidth = Margin + 3 * ButtonGap + RowRight +
                       int(std::ceil(DesignRowWidths * std::min(narrowest, 1.0)));
    for (const QWidget *label : std::as_const(m_controls.labels))
        minimumWidth = std::max(minimumWidth, label->x() + label->sizeHint().width() + Margin);
    client->setMinimumSize(minimumWidth, RowsHeight + 2 * MinimumPanelHeight);
    client->installEventFilter(this);
    for (QWidget *label : std::as_const(m_controls.changingLabels))
        label->installEventFilter(this);
}

void PanelLayout::place()
{
    const QSize client = m_client->size();
    const int width = client.width();
    const int height = client.height();

    // Across: the file panel and the bar keep their designed width where it fits; the file
    // panel's centre is where the design has it in proportion to the width.
    const int fileWidth = std::min(DesignFilePanel.width(), width - 2 * Margin);
    const double centre = QRectF(DesignFilePanel).center().x() * width / DesignClientSize.width();
    const int fileLeft =
        std::clamp(int(std::lround(centre - fileWidth / 2.0)), Margin, width - Margin - fileWidth);
    const int barWidth = std::min(DesignFilePanel.width(), width - 2 * Margin);

    // Down: the panels share what the rows leave, the file panel never more than designed.
    const int panels = std::max(height - RowsHeight, 2 * MinimumPanelHeight);
    const int fileHeight = std::min(DesignFilePanel.height(), panels / 2);
    const int barTop = DesignFilePanel.top() + fileHeight + BarGap;
    const int headingTop = barTop + BarToHeading;
    const int resultTop = headingTop + HeadingToPanel;

    m_controls.filePanel->setGeometry(fileLeft, DesignFilePanel.top(), fileWidth, fileHeight);
    m_controls.bar->setGeometry(Margin, barTop, barWidth, m_controls.bar->height());
    m_controls.resultHeading->move(Margin, headingTop);
    m_controls.resultPanel->setGeometry(Margin, resultTop, width - 2 * Margin,
                                        std::max(0, height - Margin - resultTop));
    placeButtons(width);
    for (QWidget *label : std::as_const(m_controls.changingLabels))
        keepInside(label);
}

void PanelLayout::placeButtons(int width)
{
    const QList<QWidget *> &buttons = m_controls.buttons;
    if (buttons.size() != 4)
        return;
    if (width >= NarrowedBelow) {
        int left = Margin;
        for (int i = 0; i < 3; ++i) {
            buttons.at(i)->move(left, ButtonTop);
            buttons.at(i)->resize(DesignButtonWidths[i], buttons.at(i)->height());
            left += DesignButtonWidths[i] + ButtonGap;
        }
        buttons.at(3)->move(std::min(DesignCloseLeft, width - RowRight - DesignButtonWidths[3]),
                            ButtonTop);
        buttons.at(3)->resize(DesignButtonWidths[3], buttons.at(3)->height());
        return;
    }
    // All four narrow alike, from the left margin to the design's room at the right.
    const int row = width - Margin - RowRight - 3 * ButtonGap;
    int left = Margin;
    for (int i = 0; i < 4; ++i) {
        const int right = i == 3
                              ? width - RowRight
                              : Margin +
                                    int(std::lround(double(row) *
                                                    std::accumulate(DesignButtonWidths,
                                                                    DesignButtonWidths + i + 1, 0) /
                                                    DesignRowWidths)) +
                                    i * ButtonGap;
        buttons.at(i)->setGeometry(left, ButtonTop, right - left, buttons.at(i)->height());
        left = right + ButtonGap;
    }
}

void PanelLayout::keepInside(QWidget *label)
{
    // As wide as its caption, up to the right margin.
    const int room = std::max(0, m_client->width() - Margin - label->x());
    const int wanted = std::min(label->sizeHint().width(), room);
    if (label->width() != wanted)
        label->resize(wanted, label->height());
}

bool PanelLayout::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::Resize)
        return false;
    if (watched == m_client)
        place();
    else if (auto *label = qobject_cast<QWidget *>(watched))
        keepInside(label);
    return false;
}
