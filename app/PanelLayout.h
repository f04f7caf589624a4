#pragma once

#include <QList>
#include <QObject>
#include <QSize>

class QWidget;

// The window's designed client area, below the menu bar.
inline constexpr QSize DesignClientSize(764, 675);

// The controls that PanelLayout places, each named as in the design.
struct LayoutControls {
    QList<QWidget *> labels;         // fixed captions: the narrowest window shows them whole
    QList<QWidget *> changingLabels; // the list's name, the heading: cut at the right edge
    QList<QWidget *> buttons;        // the row at the top, left to right
    QWidget *filePanel;
    QWidget *bar;
    QWidget *resultHeading;
    QWidget *resultPanel;
};

// The controls' places in a client area of any size the window allows, kept as it is
// resized. At the designed size every control is where the design has it. Larger, the
// result panel follows all four edges and the file panel keeps its designed size, its
// centre across where the design has it in proportion to the width; it stays under its
// heading. Smaller, the two panels share the height that the rows between them leave,
// down to a few lines each, and the row of buttons narrows, first the gap before
// "Zamknij program", then the buttons alike. The order from top to bottom stays the
// design's and no control covers another or leaves the client area: the area's minimum
// size is set so that the window can be made no smaller than that.
class PanelLayout : public QObject
{
public:
    PanelLayout(QWidget *client, const LayoutControls &controls);

    void place();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void placeButtons(int width);
    void keepInside(QWidget *label);

    QWidget *m_client;
    LayoutControls m_controls;
};
