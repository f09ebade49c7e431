#pragma once

#include "webclient/ModifyMultipartyOperation.h"
#include "models/ChatMessage.h"
#include "models/ChatMessageAttachment.h"

#include <QSet>
#include <QString>
#include <QVariantMap>

#include <functional>

// Services the chat engine uses that live in other parts of the client. Each
// is optional: the engine runs without one (see each interface's comment for
// what it does then). An engine made with a web client makes its own contact
// sync, multiparty service, non-member sender and web task over it; a service
// set on the engine takes the place of its own.
namespace core::connect {

// The archive push helper: which archive servers keep a message, and marking a
// message as not yet pushed to them. Without one, archiving is off.
class ChatArchivePush
{
public:
    virtual ~ChatArchivePush() = default;
    // Marks the message as not yet pushed to any archive server; the kivo
    // ids of the servers it is now owed to, as kivoStorsForMessage gives them.
    virtual QStringList setMessageUnpushedToAllKivoStors(const ChatMessage& message) = 0;
    // Kivo ids of the archive servers that keep the message.
    virtual QStringList kivoStorsForMessage(const ChatMessage& message) = 0;
    // Starts a push round a little later.
    virtual void startPushingDelayed() = 0;
};

// The requests that refresh the user's configuration and contacts. Without
// one, contact synchronisation only announces itself.
class ChatContactSync
{
public:
    virtual ~ChatContactSync() = default;
    virtual void deleteAllAvatars() = 0;
    virtual void getSecuritySettings() = 0;
    virtual void getUserConfig() = 0;
    virtual void getQuickMessages() = 0;
    virtual void getAllOnCallGroups() = 0;
    virtual void continueGetPagedContacts() = 0;
};

// A message to a person invited who has no account yet, through the web
// service for them. The callback gets the final code: 703 accepted, 491 not.
class NonMemberMessageSender
{
public:
    struct Request
    {
        QString email;
        QString mobile;
        QString subject;
        QString body;
        QString conversationId;
        QString callId;
        QString attachments;
    };
    virtual ~NonMemberMessageSender() = default;
    virtual void send(const Request& request, std::function<void(int code)> done) = 0;
};

// A stored message sent through the web service instead of SIP (conversations
// whose recipients are reached only that way). The callback gets an empty text
// on success, else the error.
class KivoUserMessageTask
{
public:
    virtual ~KivoUserMessageTask() = default;
    virtual void send(int messageId, std::function<void(const QString& error)> done) = 0;
};

// Encrypting and uploading attachment files. Without one, a message with an
// attachment cannot be made.
class ChatAttachmentManager
{
public:
    virtual ~ChatAttachmentManager() = default;
    // The encrypted attachment of the file, or null with the reason in `error`.
    virtual ChatMessageAttachmentSharedPtr createAttachment(const QString& path, const QString& messageUuid,
                                                            QString* error) = 0;
    // Starts the upload; the engine hears the end through the web client.
    // False when none started (a status other than ToSend or SendFailed, or
    // a file that cannot be sent): no end will come then.
    virtual bool sendAttachment(const ChatMessageAttachmentSharedPtr& attachment, const QString& to) = 0;

    // Transfers the engine drives for the chat view and the incoming path.
    // Without them nothing is downloaded, nothing cancelled and every
    // downloaded file is taken as it came.
    // Starts the download of a received attachment; false when none started.
    virtual bool downloadAttachment(const ChatMessageAttachmentSharedPtr& attachment)
    {
        Q_UNUSED(attachment)
        return false;
    }
    // Aborts the running transfer of the attachment; false when there is none.
    virtual bool cancelTransfer(const ChatMessageAttachmentSharedPtr& attachment)
    {
        Q_UNUSED(attachment)
        return false;
    }
    // Whether the downloaded file is the one the sender's message describes;
    // a file that is not is removed.
    virtual bool acceptDownloadedFile(const ChatMessageAttachmentSharedPtr& attachment, const QString& md5)
    {
        Q_UNUSED(attachment)
        Q_UNUSED(md5)
        return true;
    }

    // The wipe of the chat data: deletes every file of the user's attachment
    // directory; false when some file stays. A manager that cannot says so
    // (the engine has then deleted only the files its rows name).
    virtual bool wipeAttachmentFiles() { return false; }
};

// One participant change of a multiparty chat, as the web client sends it.
using ::ModifyMultipartyOperation;

// The server's multiparty chat and conversation services. The results come
// back through the engine's onCreateMultipartyChatFinished and
// onModifyMultipartyChatFinished (the web client's signals of those names
// are connected to them).
class MultipartyChatService
{
public:
    virtual ~MultipartyChatService() = default;
    virtual void createMultipartyChat(int requestId, const QSet<QString>& participants,
                                      const QString& name) = 0;
    virtual void modifyMultipartyChat(int requestId, const QString& multipartyKivoId,
                                      const QList<ModifyMultipartyOperation>& operations,
                                      const QString& name) = 0;
    virtual void setConversationMuted(const QString& conversationUuid, bool mute) = 0;
};

// The SIP layer's resolver of peers it does not know: asks the server for a
// contact and stores what it finds; the callback gets the id and the server's
// result code (105: no such multiparty chat).
class ContactResolver
{
public:
    static constexpr int ProbablyMultiparty = 3;
    virtual ~ContactResolver() = default;
    virtual void getContact(const QString& kivoId, int probableContactType,
                            std::function<void(const QString& kivoId, int code)> done) = 0;
    // The same with the received message's headers, from which the kind of
    // an unknown id is guessed ("X-groupmessage", "X-sender-sync" ...).
    virtual void getContact(const QString& kivoId, int probableContactType, const QVariantMap& extraHeaders,
                            std::function<void(const QString& kivoId, int code)> done)
    {
        Q_UNUSED(extraHeaders)
        getContact(kivoId, probableContactType, std::move(done));
    }
};

// The desktop's sound manager (which itself knows whether sounds are on).
// Without one, the engine plays nothing.
class ChatSoundPlayer
{
public:
    // In the sound manager's order.
    enum Event : int {
        NormalMessageEvent = 0,
        UrgentMessageEvent,
        AsapMessageEvent,
        FyiMessageEvent,
        SendMessageEvent,
        AckMessageEvent,
    };
    virtual ~ChatSoundPlayer() = default;
    virtual void playSound(Event event) = 0;
    // The user's switch for in-application notifications, which received
    // messages obey.
    virtual bool appNotificationsEnabled() const { return true; }

    // The sound of a received message of that priority (ChatMessage::Priority).
    static Event eventForPriority(int priority)
    {
        switch (priority) {
        case ChatMessage::Urgent:
            return UrgentMessageEvent;
        case ChatMessage::Asap:
            return AsapMessageEvent;
        case ChatMessage::Fyi:
            return FyiMessageEvent;
        default:
            return NormalMessageEvent;
        }
    }
};

// --- receiving ---

// Asks the server for a contact's presence, which the answer stores. Without
// one, kxlib's presence service on kxlib's default web client asks, when
// there is such a client.
class ChatPresenceRequester
{
public:
    virtual ~ChatPresenceRequester() = default;
    // `answered` runs on the engine's thread once the answer was stored or
    // the request failed; until then the engine asks no more about the
    // contact.
    virtual void requestPresence(const QString& kivoId, std::function<void()> answered) = 0;
};

} // namespace core::connect
