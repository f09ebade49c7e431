#pragma once

#include "models/ChatMessage.h"
#include "models/Conversation.h"

#include <QList>
#include <QPair>
#include <QPoint>
#include <QSize>
#include <QString>

#include <functional>

// The rules behind the actions on one message and on the open conversation:
// which context-menu entries a message gets, what a click on an attachment
// does, the questions asked and the rows of the details windows. The pane
// (ChatWidgetActions.cpp) builds its menu and windows from these; nothing
// here touches a widget, so the rules are tested as tables.
namespace ChatMessageActions {

enum Entry {
    Respond,
    Resend,
    Copy,
    CopySelection,
    SaveAsQuickMessage,
    Recall,
    Delete,
    ViewDetails,
};

// What the menu depends on besides the message.
struct MenuSituation
{
    // The open conversation is a broadcast the user sent (types 1 and 2).
    bool sentBroadcast = false;
    bool sendEnabled = false;
    // Text of the page is selected.
    bool hasSelection = false;
    // The sender as a stored user; empty when none came back.
    QString senderDisplayName;
};

QList<Entry> menuEntries(const core::connect::ChatMessage& message, const MenuSituation& situation);
QString entryText(Entry entry, const MenuSituation& situation);

// Only a message that failed or is still waiting to go is sent again: one the
// server took (2xx, "Waiting" and "Read" included) would reach its recipients
// twice.
bool isResendable(int deliveryStatus);

QString recallQuestion();
QString deleteQuestion(const core::connect::ChatMessage& message);

enum AttachmentAction {
    NoAttachmentAction,
    OpenAttachment,
    DownloadAttachment,
    UploadAttachment,
};
// What a click on an attachment in that transfer state does.
AttachmentAction attachmentAction(int status);

QString contactTypeToString(int contactType);

using Row = QPair<QString, QString>;
// The rows of the conversation details window; `displayName` names a kivo id.
QList<Row> conversationDetailsRows(const Conversation& conversation,
                                   const std::function<QString(const QString&)>& displayName);

// The status-log window for a web view that wide.
QSize statusLogWindowSize(int webViewWidth);
// Where a window of `size` goes to stand in the middle of a web view at
// `origin` (global) of `webViewSize`.
QPoint centeredOn(const QPoint& origin, const QSize& webViewSize, const QSize& size);

// The mute action's look for that state.
QString muteActionText(bool muted, bool careChannel);
QString muteActionIcon(bool muted);

} // namespace ChatMessageActions
