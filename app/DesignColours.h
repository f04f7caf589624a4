#pragma once

#include <QColor>

class QWidget;

// The face of the window's buttons: the light grey of the classic desktop, on which the
// buttons' own caption colours (silver, red) were chosen.
inline constexpr QColor DesignButtonFace(240, 240, 240);

// Gives the window every colour its design fixes, in each state: black text on its yellow,
// the buttons' light face and black captions, white fields with black text, and the bevels
// that go with that face. Highlight and tooltip colours stay the desktop's, and the window's
// dialogs and menus, being windows of their own, keep the desktop's palette whole.
void ApplyDesignColours(QWidget *window);
