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

// In Polish, below an error's own message when the list could not be read: which file it is
// and what the person can do about it.
QString ListErrorAdvice(const QString &listPath);

// The error box for a list that could not be read: the error's message as ShowErrorBox
// shows it, with the list's path and the advice under it.
QMessageBox *ShowListErrorBox(QWidget *parent, const QString &message, const QString &listPath);
