#include "app/Brovena.h"
#include "app/ErrorBox.h"
#include "app/QtTranslation.h"
#include "app/TerminationSignals.h"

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
    // A logout's signal stops the pass between entries, so that it leaves no hidden files.
    TerminationSignals terminations;
    TForm1 Form1;
    QObject::connect(&terminations, &TerminationSignals::received, &Form1, &TForm1::endForSignal);
    Form1.show();
    return QApplication::exec();
}
