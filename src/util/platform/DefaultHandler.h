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
};

// The freedesktop opener ("xdg-open"), started detached and never through a
// shell, so nothing in the URL is read as a command.
std::unique_ptr<DefaultHandler> createDefaultHandler();

} // namespace platform
