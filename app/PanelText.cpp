#include "app/PanelText.h"

namespace
{

bool breaksLine(QChar c)
{
    switch (c.unicode()) {
    case u'\n':
    case u'\r':
    case QChar::LineSeparator:      // draws a second line
    case QChar::ParagraphSeparator: // a paragraph's end
    case 0xFDD0:                    // a frame's start in a Qt text document
    case 0xFDD1:                    // a frame's end there
        return true;
    default:
        return false;
    }
}

// The length, in UTF-16 units, of the first count code points of text.
qsizetype unitsOf(QStringView text, qsizetype count)
{
    qsizetype units = 0;
    for (qsizetype points = 0; points < count && units < text.size(); ++points) {
        const bool pair = text[units].isHighSurrogate() && units + 1 < text.size() &&
                          text[units + 1].isLowSurrogate();
        units += pair ? 2 : 1;
    }
    return units;
}

} // namespace

QString PanelText(QStringView text)
{
    // No more code points than units: a short text needs no counting.
    const qsizetype kept =
        text.size() <= PanelTextLength ? text.size() : unitsOf(text, PanelTextLength);
    QString shown = text.first(kept).toString();
    for (QChar &c : shown) {
        if (breaksLine(c))
            c = QChar::ReplacementCharacter;
    }
    if (kept < text.size())
        shown += u'…';
    return shown;
}
