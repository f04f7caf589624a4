#include "app/Brovena.h"
#include "app/ErrorBox.h"
#include "app/QtTranslation.h"

#include <QApplication>

#include <malloc.h>

int main(int argc, char *argv[])
{
    // One heap for every thread: a pass's threads would each keep memory of their own that
    // the others cannot reuse, and a list of many entries passes through several of them.
    mallopt(M_ARENA_MAX, 1);
    QApplication application(argc, argv);
    // Only the name, not a display name: Qt would append a display name to the caption.
    QApplication::setApplicationName(QString::fromUtf16(ApplicationTitle));
    // Qt's dialogs speak the desktop's language; without a translation they stay English.
    (void)InstallQtTranslation();
    TForm1 Form1;
    Form1.show();
    return QApplication::exec();
}
