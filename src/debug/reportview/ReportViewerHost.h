#pragma once

#include <QString>

class QUrl;

// What the support-report viewer asks of the application object: the
// report's database opened in place of the program's own, the session and
// the program ended, a folder handed to the desktop. The application object
// implements it; this library sits below the program and never includes it.
class ReportViewerHost
{
public:
    virtual ~ReportViewerHost() = default;
    // An empty key opens the file as plain text, never with an earlier key.
    virtual bool openExternalDatabase(const QString& kivoId, const QString& path, const QString& hexKey,
                                      QString* errorText) = 0;
    // The report's database closed again, before its folder goes.
    virtual void closeExternalDatabase() = 0;
    virtual void quitSession() = 0;
    virtual void quit() = 0;
    virtual bool openWithDefaultHandler(const QUrl& url) = 0;
};
