#include "app/Brovena.h"
#include "app/ErrorBox.h"
#include "app/QtTranslation.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    // Only the name, not a display name: Qt would append a display name to the caption.
    QApplication::setApplicationName(QString::fromUtf16(ApplicationTitle));
    // Qt's dialogs speak the desktop's language; without a translation they stay English.
    (void)InstallQtTranslation();
    TForm1 Form1;
    Form1.show();
    return QApplication::exec();
}
