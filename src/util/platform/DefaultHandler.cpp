#include "util/platform/DefaultHandler.h"

#include "util/platform/DesktopApplications.h"
#include "util/platform/Processes.h"

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace platform {

DefaultHandler::ViewerStart DefaultHandler::startViewer(const QString& path, Viewer* viewer, QString* error)
{
    DesktopApplication application;
    if (!defaultApplicationFor(path, &application))
        return ViewerStart::NoApplication;
    qint64 pid = 0;
    const QString workingFolder = QFileInfo(path).absolutePath();
    if (!QProcess::startDetached(application.program, application.arguments, workingFolder, &pid) || pid <= 0) {
        *error = QStringLiteral("Cannot start ") + application.program;
        return ViewerStart::Failed;
    }
    viewer->pid = pid;
    // Read at once: a viewer that ended already (it handed the file to a
    // running instance) reads as ended.
    viewer->startTime = processStartTime(pid);
    return ViewerStart::Started;
}

namespace {

class XdgOpenHandler : public DefaultHandler
{
public:
    bool open(const QUrl& url, QString* error) override
    {
        if (!url.isValid() || url.isRelative()) {
            *error = QStringLiteral("Not an absolute URL: ") + url.toDisplayString();
            return false;
        }
        const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
        if (opener.isEmpty()) {
            *error = QStringLiteral("xdg-open is not installed");
            return false;
        }
        // A local file goes as its path: some openers take no file URLs.
        const QString argument = url.isLocalFile() ? url.toLocalFile() : url.toString(QUrl::FullyEncoded);
        // "--" is not understood by every opener; a path always starts with "/"
        // and a URL with its scheme, so neither reads as an option.
        if (!QProcess::startDetached(opener, {argument})) {
            *error = QStringLiteral("xdg-open cannot be started");
            return false;
        }
        return true;
    }
};

} // namespace

std::unique_ptr<DefaultHandler> createDefaultHandler()
{
    return std::make_unique<XdgOpenHandler>();
}

} // namespace platform
