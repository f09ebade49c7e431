/*
 * Sets up the web engine in two layers: settings shared by the whole process, then one page's own
 * settings together with a network manager that lets only local schemes through. configurePage
 * runs the shared part itself, and repeating that only sets the same values again. Taking
 * openDatabase away is a separate step, because it changes a script window object and not a
 * setting.
 */
#include "ui/mainwindow/chat/ChatPageSettings.h"

#include <QDir>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QWebFrame>
#include <QWebPage>
#include <QWebSettings>

namespace {

// A place that cannot exist: with storage paths pointing there, nothing the
// engine tries to keep reaches the disk.
QString nowhere()
{
    return QStringLiteral("/nonexistent/kivo-chat-page-keeps-nothing");
}

// Refuses every scheme the page has no business with, before a socket opens.
class LocalOnlyNetworkAccessManager : public QNetworkAccessManager
{
public:
    using QNetworkAccessManager::QNetworkAccessManager;

protected:
    QNetworkReply* createRequest(Operation op, const QNetworkRequest& request, QIODevice* data) override
    {
        const QString scheme = request.url().scheme().toLower();
        if (scheme == QLatin1String("qrc") || scheme == QLatin1String("file") ||
            scheme == QLatin1String("data"))
            return QNetworkAccessManager::createRequest(op, request, data);
        // The engine expects a reply object for each request, so a refused one is answered from
        // the resource system instead of with null. The operation becomes a plain GET and the body
        // is dropped: nothing of a refused POST leaves the program.
        QNetworkRequest refused(request);
        refused.setUrl(QUrl(QStringLiteral("qrc:/refused-by-chat-page")));
        return QNetworkAccessManager::createRequest(GetOperation, refused, nullptr);
    }
};

void switchStorageOff(QWebSettings* settings)
{
    settings->setAttribute(QWebSettings::LocalStorageEnabled, false);
    settings->setAttribute(QWebSettings::OfflineStorageDatabaseEnabled, false);
    settings->setAttribute(QWebSettings::OfflineWebApplicationCacheEnabled, false);
    settings->setAttribute(QWebSettings::PluginsEnabled, false);
    settings->setAttribute(QWebSettings::JavaEnabled, false);
    settings->setAttribute(QWebSettings::PrivateBrowsingEnabled, true);
    settings->setAttribute(QWebSettings::DnsPrefetchEnabled, false);
    settings->setAttribute(QWebSettings::LocalContentCanAccessRemoteUrls, false);
    settings->setAttribute(QWebSettings::XSSAuditingEnabled, true);
    settings->setLocalStoragePath(nowhere());
}

} // namespace

namespace ChatPageSettings {

void configureEngine()
{
    QWebSettings* global = QWebSettings::globalSettings();
    switchStorageOff(global);
    // An empty path closes the icon database; persistent storage is never
    // switched on, which would open it again with the others.
    QWebSettings::setIconDatabasePath(QString());
    QWebSettings::setOfflineStoragePath(nowhere());
    QWebSettings::setOfflineStorageDefaultQuota(0);
    QWebSettings::setOfflineWebApplicationCachePath(nowhere());
    QWebSettings::setOfflineWebApplicationCacheQuota(0);
    // The page cache holds pages that were navigated away from in memory; with zero, a replaced
    // conversation is not kept there.
    QWebSettings::setMaximumPagesInCache(0);
}

void configurePage(QWebPage* page)
{
    configureEngine();
    switchStorageOff(page->settings());
    // The page needs its script to work with the pane, so this one stays on.
    page->settings()->setAttribute(QWebSettings::JavascriptEnabled, true);
    page->settings()->setAttribute(QWebSettings::JavascriptCanOpenWindows, false);
    page->settings()->setAttribute(QWebSettings::JavascriptCanAccessClipboard, false);
    // The page is the manager's parent and deletes it. Install it before the page loads anything:
    // Qt does not support changing the manager once it has been used.
    page->setNetworkAccessManager(new LocalOnlyNetworkAccessManager(page));
}

void hideStorageFromScripts(QWebPage* page)
{
    // The assignment lasts only as long as the current window object; the next one has both
    // functions again.
    page->mainFrame()->evaluateJavaScript(
        QStringLiteral("window.openDatabase = undefined; window.openDatabaseSync = undefined;"));
}

} // namespace ChatPageSettings
