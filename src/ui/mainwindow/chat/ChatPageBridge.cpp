#include "ui/mainwindow/chat/ChatPageBridge.h"

#include <QDebug>

ChatPageBridge::ChatPageBridge(QObject* parent) : QObject(parent) {}

void ChatPageBridge::onMessageContextMenuRequested(const QString& elementId)
{
    static const QString prefix = QStringLiteral("message-");
    if (elementId.startsWith(prefix))
        emit messageContextMenuRequested(elementId.mid(prefix.size()));
}

void ChatPageBridge::javaScriptLog(const QString& message)
{
    // The page's own diagnostics; the page holds message texts, so they stay
    // on the debug output and out of the log file.
    qDebug() << "chat page:" << message.left(200);
}
