#pragma once

#include "core/connect/ChatEngineServices.h"

#include "models/ChatMessageAttachment.h"
#include "models/KivoUser.h"

#include <QCache>
#include <QHash>
#include <QIcon>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSqlDatabase>
#include <QString>

#include <functional>
#include <memory>

class QFileInfo;
class QTemporaryFile;
class WebClient;

namespace core::connect {

class AttachmentSource;

// The attachment files of a session. A file the user sends is encrypted under
// a fresh AES key into the user's attachment folder and uploaded from there;
// a received one is downloaded into the same folder, checked against the
// sender's checksum and decrypted on request into the private temporary
// folder. The key lives only in the encrypted database, so the attachment
// folder holds nothing readable on its own. Transfers run through the web
// client, whose signals tell the chat engine how they end. Every view works on
// the one object of a row (AttachmentCache); a running transfer holds its
// object alive, so a status the engine sets at its end reaches every view.
// GUI thread only.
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

    // The attachment of a file the user sends, encrypted into the attachment
    // folder under the name of its checksum, with a thumbnail when it is a
    // picture, and stored with status ToSend; null with the reason in `error`
    // (nothing is left behind then: no encrypted copy, no row). A pasted
    // picture handed over with addTemporaryAttachment is removed once it
    // became an attachment.
    ChatMessageAttachmentSharedPtr createAttachment(const QString& localFilePath, const QString& messageUuid,
                                                    QString* error) override;
    // The one shared record of the row; null when there is none.
    ChatMessageAttachmentSharedPtr getAttachment(unsigned int id) const;
    int getAttachmentsWithUuid(const QString& messageUuid, ChatMessageAttachmentList* attachments) const;
    int getAttachmentsWithMessageId(int messageId, ChatMessageAttachmentList* attachments,
                                    QSqlDatabase db) const;
    // Records read on their own (a copy of a row) replaced by the live
    // objects of their rows; a record whose row has none becomes it.
    void returnFromCache(ChatMessageAttachmentList* attachments) const;

    // A pasted picture's temporary file, owned by the manager from now on: it
    // is removed when an attachment is made of it or when the manager ends.
    void addTemporaryAttachment(QTemporaryFile* file);
    int temporaryAttachmentCount() const { return m_temporaryAttachments.size(); }

    // Upload from ToSend or SendFailed only, download from ToDownload or
    // DownloadFailed only; the record moves to Sending or Downloading with the
    // web client's request id in transferId, stored.
    bool sendAttachment(const ChatMessageAttachmentSharedPtr& attachment,
                        const QString& recipientKivoId) override;
    // A sent or downloaded attachment whose encrypted copy has gone may be
    // downloaded again too. One without a url ends as DownloadFailed: there
    // is nothing to fetch, and it must not wait as ToDownload for ever.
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

    // The objects of the transfers that run, by attachment id.
    int transferCount() const { return m_transfers.size(); }
    bool isTransferring(unsigned int id) const { return m_transfers.contains(id); }

    // The MIME type the desktop registers for the file name's suffix, whatever
    // the content; "application/octet-stream" when there is none.
    static QString mimeTypeForPath(const QString& path);

    // A picture scaled to fit a square of `size` pixels, keeping its shape;
    // null for a file that is not a picture. A QImage, so it can be made
    // without a display and off the GUI thread.
    static QImage maybeCreateThumbnail(const QString& path, int size);
    // The thumbnail a message carries: at most 128 pixels on its longer side,
    // as Base64 of a JPEG; empty for a file that is not a picture.
    static QString maybeCreateThumbnail(const QFileInfo& file);

    // The icon of a file type. The desktop's icons come from a provider the
    // program installs (it needs a widget application); without one, and for
    // a type the provider has no icon for, the attachment icon of the
    // resources, which is never cached.
    using IconProvider = std::function<QIcon(const QFileInfo& file)>;
    static void setSystemIconProvider(IconProvider provider);
    // This manager's provider; the system's unless set.
    void setIconProvider(IconProvider provider);
    static QString fallbackIconPath();
    // Cached by the lower-case suffix, the 30 used last; a path that does not
    // exist is asked for through a probe file of its suffix in the private
    // temporary folder.
    QIcon cachedIconForPath(const QString& path);
    // Through the session's manager when there is one, else uncached.
    static QIcon iconForPath(const QString& path);

    // Called with the temporary file and the attachment folder's name for it
    // just before the encrypted copy moves there; for tests of a move that fails.
    using BeforeMoveHook = std::function<void(const QString& from, const QString& to)>;
    void setBeforeMoveHook(BeforeMoveHook hook) { m_beforeMove = std::move(hook); }

private slots:
    void onAttachmentUploadFinished(const QString& savedFileName, int id, int errorCode);
    void onAttachmentDownloadFinished(int id, bool error, bool isPermanentError, const QString& errorMsg,
                                      const QString& md5);

private:
    static QIcon iconFromProvider(const IconProvider& provider, const QFileInfo& file);
    void dropTemporaryAttachment(const QString& path);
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
    QHash<unsigned int, ChatMessageAttachmentSharedPtr> m_transfers;
    QList<QTemporaryFile*> m_temporaryAttachments;
    IconProvider m_iconProvider;
    QCache<QString, QIcon> m_iconCache;
    BeforeMoveHook m_beforeMove;
};

} // namespace core::connect
