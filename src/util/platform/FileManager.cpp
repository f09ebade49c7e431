/*
 * Sends one asynchronous ShowItems call and returns without its answer. The containing folder goes
 * to the fallback at once when the bus is not connected, or later from the finished handler when
 * the call ends in an error.
 */
#include "util/platform/FileManager.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFileInfo>
#include <QObject>
#include <QPointer>

namespace platform {

void showInFileManager(const QString& path, QObject* context,
                       std::function<void(const QUrl& folder)> fallback, QDBusConnection bus)
{
    const QUrl folder = QUrl::fromLocalFile(QFileInfo(path).absolutePath());
    if (!bus.isConnected()) {
        if (fallback)
            fallback(folder);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // The second argument, the startup id, stays empty. Full encoding makes a valid URI of the
    // path: a space becomes %20.
    call << QStringList{QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toString(QUrl::FullyEncoded)}
         << QString();
    // The service may be started for the call; a file manager that is slow
    // to come is still better than none.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 10000), context);
    // The context is the watcher's parent and the receiver, so destroying it also keeps the
    // fallback from running later.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context,
                     [watcher, folder, fallback](QDBusPendingCallWatcher*) {
                         watcher->deleteLater();
                         if (watcher->isError() && fallback)
                             fallback(folder);
                     });
}

} // namespace platform
