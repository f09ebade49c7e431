#pragma once

#include "util/platform/DefaultHandler.h"

#include <QList>
#include <QUrl>

namespace kivo::test {

// The desktop's handler, recording every file or address it was given, as a
// viewer started or through the opener; never a real application of the
// machine's.
class RecordingDefaultHandler : public platform::DefaultHandler
{
public:
    explicit RecordingDefaultHandler(QList<QUrl>* opened) : m_opened(opened) {}
    bool open(const QUrl& url, QString*) override
    {
        *m_opened << url;
        return true;
    }
    ViewerStart startViewer(const QString& path, Viewer*, QString*) override
    {
        *m_opened << QUrl::fromLocalFile(path);
        return ViewerStart::Started;
    }

private:
    QList<QUrl>* m_opened;
};

} // namespace kivo::test
