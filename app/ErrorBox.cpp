/*
 * Builds the application's error boxes. Both public functions go through showBox(), which shows
 * the box without waiting and leaves it to delete itself; the list variant only adds advice below
 * the message.
 */
#include "app/ErrorBox.h"

#include <QDir>
#include <QMessageBox>

QString ErrorBoxText(const QString &message)
{
    // back() needs at least one character, hence the test for empty first. The comparison is by
    // code: "!" (33) stays as it is, "e" (101) gets a full stop.
    if (!message.isEmpty() && message.back().unicode() > u'.')
        return message + u'.';
    return message;
}

namespace
{

QMessageBox *showBox(QWidget *parent, const QString &message, const QString &more)
{
    auto *box = new QMessageBox(QMessageBox::Critical, QString::fromUtf16(ApplicationTitle),
                                ErrorBoxText(message), QMessageBox::Ok, parent);
    box->setObjectName(QStringLiteral("ErrorBox"));
    box->setInformativeText(more);
    // show() returns at once, so the box lives on the heap and goes when closed; callers must not
    // keep the returned pointer beyond that.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::ApplicationModal);
    box->show();
    return box;
}

} // namespace

QMessageBox *ShowErrorBox(QWidget *parent, const QString &message)
{
    return showBox(parent, message, QString());
}

QString ListErrorAdvice(const QString &listPath)
{
    return QStringLiteral("Nie można odczytać pliku konfiguracyjnego:\n%1\n\n"
                          "Wybierz inny plik w menu „Plik konfiguracyjny” → „Otwórz” "
                          "albo utwórz ten plik (lub popraw go) i otwórz go ponownie.")
        .arg(QDir::toNativeSeparators(listPath));
}

QMessageBox *ShowListErrorBox(QWidget *parent, const QString &message, const QString &listPath)
{
    return showBox(parent, message, ListErrorAdvice(listPath));
}
