#pragma once

#include "core/connect/ChatEngineServices.h"

#include "models/ChatMessageAttachment.h"
#include "models/KivoUser.h"

#include <QObject>
#include <QPointer>
#include <QSqlDatabase>
#include <QString>

#include <memory>

class WebClient;

namespace core::connect {

class AttachmentSource;

// The attachment files of a session. A file the user sends is encrypted under
// a fresh AES key into the user's attachment folder and uploaded from there;
// a received one is downloaded into the same folder, checked against the
// sender's checksum and decrypted on request into the private temporary
// folder. The key lives only in the encrypted database, so the attachment
// folder holds nothing readable on its own. Transfers run through the web
// client, whose signals tell the chat engine how they end. GUI thread only.
class AttachmentManager : public QObject, public ChatAttachmentManager
{
    Q_OBJECT

public:
    AttachmentManager(WebClient* webClient, QObject* parent = nullptr);
    ~AttachmentManager() override;

    // The manager of the session; null while there is none.
    static AttachmentManager* instance();

    // The connection the attachment rows are read and written on; the
    // default one unless set.
    void setDatabase(const QSqlDatabase& database);
    QSqlDatabase database() const;

    // The user whose folders are used: "attachments" in the user's data folder
    // for the encrypted copies, the private temporary folder for decrypted ones.
    // Uploads and downloads the last session left running become failed ones,
    // which can be started again. The manager becomes the source the chat
    // messages find their attachments through.
    void setUser(const KivoUser& user);
    void setAttachmentDirectory(const QString& path);
    QString attachmentDirectory() const { return m_directory; }
    void setDecryptedDirectory(const QString& path);
    QString decryptedDirectory() const { return m_decryptedDirectory; }

    // Removes every file of the session's attachment folders; false when one
    // could not be removed.
    static bool wipeData();
    bool wipeAttachmentFiles() override;

    // The attachment of a file the user sends, encrypted and stored with
    // status ToSend; null with the reason in `error` (nothing is left behind
    // then: no encrypted copy, no row).
    ChatMessageAttachmentSharedPtr createAttachment(const QString& localFilePath, const QString& messageUuid,
                                                    QString* error) override;
    // The one shared record of the row; null when there is none.
    ChatMessageAttachmentSharedPtr getAttachment(unsigned int id) const;
    int getAttachmentsWithUuid(const QString& messageUuid, ChatMessageAttachmentList* attachments) const;
    int getAttachmentsWithMessageId(int messageId, ChatMessageAttachmentList* attachments,
                                    QSqlDatabase db) const;

    // Upload from ToSend or SendFailed only, download from ToDownload or
    // DownloadFailed only; the record moves to Sending or Downloading with the
    // web client's request id in transferId, stored.
    bool sendAttachment(const ChatMessageAttachmentSharedPtr& attachment,
                        const QString& recipientKivoId) override;
    bool downloadAttachment(const ChatMessageAttachmentSharedPtr& attachment) override;
    bool cancelTransfer(const ChatMessageAttachmentSharedPtr& attachment) override;
    // The MD5 of the downloaded (encrypted) file against the checksum the
    // sender's message carried; a message without one is taken as it is.
    bool acceptDownloadedFile(const ChatMessageAttachmentSharedPtr& attachment, const QString& md5) override;

    // The decrypted copy for viewing (0600, in a 0700 folder), recorded in the
    // row; its path, or empty with the reason in `error`.
    QString decryptAttachment(const ChatMessageAttachmentSharedPtr& attachment, QString* error = nullptr);
    // The two halves of it for a caller that decrypts on a worker thread
    // (Crypto::aesDecryptFile, which touches files only): where the copy
    // goes, its private folder made (empty with the reason when it cannot),
    // and the copy recorded once it is there.
    QString decryptedCopyPath(const ChatMessageAttachmentSharedPtr& attachment, QString* error = nullptr);
    void recordDecryptedCopy(const ChatMessageAttachmentSharedPtr& attachment, const QString& path);

private:
    QSqlDatabase db() const;
    void markInterruptedTransfersAsFailed();
    bool store(const ChatMessageAttachmentSharedPtr& attachment) const;

    QPointer<WebClient> m_webClient;
    QSqlDatabase m_database;
    bool m_hasDatabase = false;
    KivoUser m_user;
    QString m_directory;
    QString m_decryptedDirectory;
    std::shared_ptr<const AttachmentSource> m_source;
};

} // namespace core::connect
