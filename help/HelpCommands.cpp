#include "help/HelpCommands.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>

#ifndef BROVENA_WEB_SITE
#error "BROVENA_WEB_SITE comes from the build settings"
#endif
#ifndef BROVENA_AUTHOR_EMAIL
#error "BROVENA_AUTHOR_EMAIL comes from the build settings"
#endif

#ifndef BROVENA_DOC_FROM_BIN
#error "BROVENA_DOC_FROM_BIN comes from the build settings"
#endif

QString InstalledDescriptionPath()
{
    // Found from the program's own folder, so that any installation prefix works.
    return QDir::cleanPath(QCoreApplication::applicationDirPath() +
                           QStringLiteral("/" BROVENA_DOC_FROM_BIN "/Brovena.txt"));
}

QUrl DescriptionDocumentUrl()
{
    // A file URL, never a command line: any character may appear in the folder's name.
    const QString local = QDir::current().absoluteFilePath(QStringLiteral("Brovena.txt"));
    if (!QFileInfo(local).isFile()) {
        const QString installed = InstalledDescriptionPath();
        if (QFileInfo(installed).isFile())
            return QUrl::fromLocalFile(installed);
    }
    return QUrl::fromLocalFile(local);
}

QUrl WebSiteUrl()
{
    return QUrl(QString::fromUtf8(BROVENA_WEB_SITE));
}

QUrl AuthorMailUrl()
{
    return QUrl(QString::fromUtf8("mailto:" BROVENA_AUTHOR_EMAIL
                                  "?subject=Uwagi%20do%20programu%20Brovena_v5"));
}

void OpenDescriptionDocument()
{
    // Some desktops answer a missing file with a message of their own; the program shows
    // nothing in that case, so the file is not handed over at all.
    const QUrl url = DescriptionDocumentUrl();
    if (QFileInfo(url.toLocalFile()).isFile())
        (void)QDesktopServices::openUrl(url);
}

void OpenWebSite()
{
    (void)QDesktopServices::openUrl(WebSiteUrl());
}

void OpenAuthorMail()
{
    (void)QDesktopServices::openUrl(AuthorMailUrl());
}
