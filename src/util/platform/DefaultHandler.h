#pragma once

#include <QString>
#include <QUrl>

#include <memory>

namespace platform {

// The desktop's default handler for a file or a web page: what the user's
// desktop runs when the file is opened from the file manager (an installer
// package goes to the package installer, a page to the browser). The handler
// runs on its own and outlives this program.
class DefaultHandler
{
public:
    virtual ~DefaultHandler() = default;

    // Hands the URL (a local file's too) over; false with the reason when no
    // handler could be started.
    virtual bool open(const QUrl& url, QString* error) = 0;

    // A viewer started on a local file: its process id and start time
    // (isProcessRunning tells when it has ended).
    struct Viewer
    {
        qint64 pid = 0;
        quint64 startTime = 0;
    };
    enum class ViewerStart { Started, NoApplication, Failed };
    // Starts the application the desktop associates with the file's type on
    // it (DesktopApplications.h), detached, so it outlives this program, and
    // never through a shell. NoApplication when the desktop knows none: the
    // caller may then hand the file to open() instead, unwatched.
    virtual ViewerStart startViewer(const QString& path, Viewer* viewer, QString* error);
};

// The freedesktop opener ("xdg-open"), started detached and never through a
// shell, so nothing in the URL is read as a command.
std::unique_ptr<DefaultHandler> createDefaultHandler();

} // namespace platform
