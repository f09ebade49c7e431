#include "widget/LinkOpener.h"

#include "qslog/QsLog.h"
#include "util/platform/DefaultHandler.h"
#include "widget/PopupSheet.h"

#include <QApplication>
#include <QDesktopServices>
#include <QStandardPaths>

namespace LinkOpener {

namespace {

platform::DefaultHandler*& chosenHandler()
{
    static platform::DefaultHandler* handler = nullptr;
    return handler;
}

// Qt's desktop services: a handler a part of the program registered for the
// scheme, else the desktop's opener.
bool openOnDesktop(const QUrl& url, QString* error)
{
    if (!url.isValid() || url.isRelative()) {
        *error = QStringLiteral("It is not a complete address");
        return false;
    }
    if (QDesktopServices::openUrl(url))
        return true;
    *error = QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty()
                 ? QStringLiteral("xdg-open is not installed")
                 : QStringLiteral("No application on this desktop opens it");
    return false;
}

// What the user is shown of a link: no user name, password or query, which
// can carry a token.
QString shown(const QUrl& url)
{
    return url.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
}

} // namespace

bool openQuietly(const QUrl& url, QString* error)
{
    QString reason;
    platform::DefaultHandler* chosen = chosenHandler();
    if (chosen ? chosen->open(url, &reason) : openOnDesktop(url, &reason))
        return true;
    if (reason.isEmpty())
        reason = QStringLiteral("No application could open it");
    // A link may come from a message: the log names its kind, not the link.
    QLOG_ERROR() << "Cannot open a link of scheme" << url.scheme() << ":" << reason;
    if (error)
        *error = reason;
    return false;
}

bool open(QWidget* parent, const QUrl& url)
{
    QString reason;
    if (openQuietly(url, &reason))
        return true;
    QWidget* over = parent ? parent->window() : QApplication::activeWindow();
    if (!over) {
        // No window to tell it over (the program is in the tray): the log
        // has it.
        return false;
    }
    PopupSheet* sheet = PopupSheet::warningPopup(
        over, QString(), QStringLiteral("The link cannot be opened:\n%1\n%2.").arg(shown(url), reason),
        QStringLiteral("link not opened"));
    QObject::connect(sheet, &QDialog::finished, sheet, &QObject::deleteLater);
    sheet->show();
    return false;
}

void setHandler(platform::DefaultHandler* handler)
{
    chosenHandler() = handler;
}

} // namespace LinkOpener
