/*
 * Lays a fixed table of colours over a window's palette, whatever theme the desktop has. Each
 * table row gives one role two colours: one for the window's usable states and one for the
 * disabled state.
 */
#include "app/DesignColours.h"

#include <QPalette>
#include <QWidget>

void ApplyDesignColours(QWidget *window)
{
    // A dark theme's palette would otherwise put white text on the designed yellow and a
    // dark face under the designed silver and red captions.
    const QColor black(Qt::black);
    const QColor greyText(109, 109, 109);
    const struct {
        QPalette::ColorRole role;
        QColor normal;
        QColor disabled;
    } roles[] = {
        {QPalette::Window, QColor(Qt::yellow), QColor(Qt::yellow)},
        {QPalette::WindowText, black, greyText},
        {QPalette::Button, DesignButtonFace, UnavailableFace},
        {QPalette::ButtonText, black, UnavailableCaption},
        {QPalette::Base, QColor(Qt::white), QColor(Qt::white)},
        {QPalette::Text, black, greyText},
        {QPalette::PlaceholderText, greyText, greyText},
        {QPalette::BrightText, QColor(Qt::white), QColor(Qt::white)},
        {QPalette::Light, QColor(Qt::white), QColor(Qt::white)},
        {QPalette::Midlight, QColor(227, 227, 227), QColor(227, 227, 227)},
        {QPalette::Mid, QColor(160, 160, 160), QColor(160, 160, 160)},
        {QPalette::Dark, QColor(160, 160, 160), QColor(160, 160, 160)},
        {QPalette::Shadow, QColor(105, 105, 105), QColor(105, 105, 105)},
    };
    // Working on a copy of the present palette keeps the roles that the table leaves out, such as
    // Highlight, as they were.
    QPalette palette = window->palette();
    for (const auto &r : roles) {
        // Active and Inactive share one colour, so the fixed roles do not change when the window
        // stops being the active one.
        palette.setColor(QPalette::Active, r.role, r.normal);
        palette.setColor(QPalette::Inactive, r.role, r.normal);
        palette.setColor(QPalette::Disabled, r.role, r.disabled);
    }
    window->setPalette(palette);
}
