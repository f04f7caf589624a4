#pragma once

#include <QString>
#include <QStringView>

// A panel shows at most this many code points of a line.
inline constexpr qsizetype PanelTextLength = 4096;

// The text a panel shows for a list line or a result: every character that would break the
// panel's line (LF, CR, U+2028, U+2029 and the document's frame markers U+FDD0 and U+FDD1)
// as U+FFFD, so that each line stays one numbered line; and at most the first
// PanelTextLength code points, never half of a surrogate pair, then "…". Only what is shown
// changes: the line itself stays whole.
QString PanelText(QStringView text);

class QPlainTextEdit;

// A panel's line: the entry's number, a space, and the panel text of the entry or result.
QString NumberedPanelLine(qint32 lineNo, const QString &text);

// Appends text at the panel's end, as no edit to undo: the program's own lines, kept for
// undoing, would weigh as much again as the lines themselves. Costs what the text does,
// whatever the panel already holds.
void AppendPanelText(QPlainTextEdit *panel, const QString &text);
