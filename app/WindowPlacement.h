#pragma once

#include <QRect>

// Where a window whose frame would be wanted goes within area: unchanged when it fits;
// otherwise moved just far enough to fit, and made smaller only along a side that is longer
// than the area's. An empty area leaves the window where it is.
QRect FitIntoArea(const QRect &wanted, const QRect &area);
