#include "app/MenuPictureSize.h"

#include <QApplication>
#include <QMenu>
#include <QProxyStyle>
#include <QStyleFactory>

namespace
{

// The application's style, but for the size of the pictures of menu items.
class PictureSizeStyle : public QProxyStyle
{
public:
    explicit PictureSizeStyle(int size)
        : QProxyStyle(QStyleFactory::create(QApplication::style()->name())), m_size(size)
    {
    }

    int pixelMetric(PixelMetric metric, const QStyleOption *option,
                    const QWidget *widget) const override
    {
        return metric == PM_SmallIconSize ? m_size
                                          : QProxyStyle::pixelMetric(metric, option, widget);
    }

private:
    int m_size;
};

} // namespace

void ShowMenuPicturesAtSize(QMenu *menu, int size)
{
    // A widget does not own its style.
    auto *style = new PictureSizeStyle(size);
    style->setParent(menu);
    menu->setStyle(style);
}
