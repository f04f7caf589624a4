#include "app/ErrorBox.h"

#include <QMessageBox>

QString ErrorBoxText(const QString &message)
{
    if (!message.isEmpty() && message.back().unicode() > u'.')
        return message + u'.';
    return message;
}

QMessageBox *ShowErrorBox(QWidget *parent, const QString &message)
{
    auto *box = new QMessageBox(QMessageBox::Critical, QString::fromUtf16(ApplicationTitle),
                                ErrorBoxText(message), QMessageBox::Ok, parent);
    box->setObjectName(QStringLiteral("ErrorBox"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::ApplicationModal);
    box->show();
    return box;
}
