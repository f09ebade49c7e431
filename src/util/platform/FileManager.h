#pragma once

#include <QDBusConnection>
#include <QString>
#include <QUrl>

#include <functional>

class QObject;

namespace platform {

// Shows a file in the desktop's file manager with the file selected: the
// freedesktop.org FileManager1 service's ShowItems, asked on the session bus
// without waiting for it. Where no file manager answers there, `fallback` gets
// the containing folder (the desktop's default handler opens it). Nothing is
// run through a shell. `context` ends the wait for the answer.
void showInFileManager(const QString& path, QObject* context,
                       std::function<void(const QUrl& folder)> fallback,
                       QDBusConnection bus = QDBusConnection::sessionBus());

} // namespace platform
