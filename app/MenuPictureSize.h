#pragma once

class QMenu;

// Draws the pictures of the menu's items size × size (in the window's units, so at every
// scale) instead of at the style's small icon size: a picture designed at 32 × 32 keeps its
// size, and its item grows to hold it.
void ShowMenuPicturesAtSize(QMenu *menu, int size);
