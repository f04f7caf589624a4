#pragma once

#include <QList>
#include <QObject>
#include <QSize>

class QWidget;

// The window's designed client area, below the menu bar.
inline constexpr QSize DesignClientSize(764, 675);

// The two panels' places in a client area of any size, kept as it is resized: the result
// panel follows all four edges; the file panel keeps its designed size, its centre where the
// design has it in proportion to the client area. In a client area smaller than the design
// the file panel moves up over the top row; the controls named above stay on top of it.
class PanelLayout : public QObject
{
public:
    PanelLayout(QWidget *client, QWidget *filePanel, QWidget *resultPanel,
                const QList<QWidget *> &above);

    void place();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *m_client;
    QWidget *m_filePanel;
    QWidget *m_resultPanel;
};
