#pragma once

#include <QUrl>

class QWidget;

namespace platform {
class DefaultHandler;
}

// Every link the program hands to the desktop (a web page, a folder of its
// own) goes through here, to Qt's desktop services (the desktop's opener, or
// a handler registered for the link's scheme). When nothing
// opened it, the log says why and, through open(), the user is told over the
// window that asked: a click that does nothing and says nothing looks like a
// program that ignored it. Attachments have their own opener, which also
// refuses what could run as a program (AttachmentManager).
namespace LinkOpener {

// Opens the link; false, and a notice over `parent` (the active window when
// null), when nothing did. The notice needs no answer and runs no loop, so a
// caller inside a signal or a page's click goes on at once.
bool open(QWidget* parent, const QUrl& url);
// The same without the notice, for a caller that tells the user itself;
// the reason in `error` when given.
bool openQuietly(const QUrl& url, QString* error = nullptr);

// The handler links go to in place of the desktop's; null puts the
// desktop's back. For tests.
void setHandler(platform::DefaultHandler* handler);

} // namespace LinkOpener
