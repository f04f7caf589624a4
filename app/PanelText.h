#pragma once

#include <QString>
#include <QStringView>

// A panel shows at most this many code points of a line.
inline constexpr qsizetype PanelTextLength = 4096;

// The text a panel shows for a list line or a result: every character that would break the line,
// drawn or pasted (LF, CR, U+2028, U+2029, and U+FDD0 and U+FDD1, which Qt's text documents take
// for a frame's marks), as U+FFFD, so that each line stays one numbered line; and at most the first
// PanelTextLength code points, never half of a surrogate pair, then "…". Only what is shown
// changes: the line itself stays whole.
QString PanelText(QStringView text);
