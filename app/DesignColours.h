#pragma once

#include <QColor>

class QWidget;

// The face of the window's buttons: the light grey of the classic desktop, on which the
// buttons' own caption colours (silver, red) were chosen.
inline constexpr QColor DesignButtonFace(240, 240, 240);

// An unavailable command button: a flat face lighter than the buttons' face, hatched, and a
// caption fainter than the lightest one the design gives an available button (silver, 192),
// so that no unavailable button looks more available than an idle one.
inline constexpr QColor UnavailableFace(250, 250, 250);
inline constexpr QColor UnavailableHatch(234, 234, 234);
inline constexpr QColor UnavailableEdge(214, 214, 214);
inline constexpr QColor UnavailableCaption(212, 212, 212);

// Gives the window every colour its design fixes, in each state: black text on its yellow,
// the buttons' light face and black captions, white fields with black text, and the bevels
// that go with that face; an unavailable button's face and caption as above. Highlight and tooltip
// colours stay the desktop's, and the window's dialogs and menus, being windows of their own, keep
// the desktop's palette whole.
void ApplyDesignColours(QWidget *window);
