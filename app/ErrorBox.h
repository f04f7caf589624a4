#pragma once

#include <QString>

class QMessageBox;
class QWidget;

// The application's title: the caption of its error box.
inline constexpr char16_t ApplicationTitle[] = u"Brovena";

// The message as the error box shows it: a full stop follows unless it already ends in
// punctuation at or below ".".
QString ErrorBoxText(const QString &message);

// Shows the application's error box over parent: caption "Brovena", the error icon, OK.
// It is modal but does not block, so the handler that failed has ended when it shows. The box
// deletes itself once closed.
QMessageBox *ShowErrorBox(QWidget *parent, const QString &message);
