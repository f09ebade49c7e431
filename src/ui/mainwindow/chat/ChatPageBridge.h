#pragma once

#include <QObject>
#include <QString>

// The only object the chat page's script can reach, as "chatWidget". It has
// just the calls the page makes, so a script that found its way into the page
// could not drive the pane (open conversations, send, delete).
class ChatPageBridge : public QObject
{
    Q_OBJECT

public:
    explicit ChatPageBridge(QObject* parent = nullptr);

public slots:
    // The page's right click on a message; `elementId` is "message-" + uuid.
    void onMessageContextMenuRequested(const QString& elementId);
    void javaScriptLog(const QString& message);

signals:
    void messageContextMenuRequested(const QString& uuid);
};
