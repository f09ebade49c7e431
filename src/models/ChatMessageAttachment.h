#pragma once

#include <QMetaType>
#include <QSharedPointer>
#include <QString>
#include <QVariantMap>

#include <vector>

namespace core::connect {

// One file attached to a chat message: one row of message_attachment. It
// belongs to its message through the message's uuid, not its row id. Holders
// share one object per row (ChatMessageAttachmentSharedPtr), so a change of
// status, progress or paths made by one is seen by all.
class ChatMessageAttachment
{
public:
    // The transfer state. An upload starts only from ToSend or SendFailed, a
    // download only from ToDownload or DownloadFailed.
    enum Status : int {
        Waiting = 0,
        ToSend = 1,
        Sending = 2,
        SendFailed = 3,
        Sent = 4,
        ToDownload = 5,
        Downloading = 6,
        DownloadFailed = 7,
        Downloaded = 8,
        SendFailedNoRetry = 9,
    };

    // Client attachments are encrypted with method 1.
    static constexpr int clientEncryptionMethod = 1;

    // No MIME type, or neither a file on the server nor a thumbnail.
    bool isEmpty() const;
    // Any value outside the enumeration reads as Waiting.
    QString statusToString() const;
    // The user's own plain file when it is still there, else the decrypted
    // copy when that is there, else empty. The file system is asked each time.
    QString filePathForView() const;
    bool isCanView() const { return !filePathForView().isEmpty(); }
    // Not while a download runs or has failed (the encrypted copy may be
    // partial), and only with the key and the encrypted copy on disk.
    bool isCanDecrypt() const;
    bool isCanDownload() const { return !url.isEmpty(); }

    // One attachment object of a received chat message's envelope. The caller
    // sets the message uuid and the status; a number given as text is read,
    // anything that is not a number gives 0.
    static ChatMessageAttachment fromMap(const QVariantMap& map);

    unsigned int id = 0;
    // Of the message it belongs to.
    QString uuid;
    // Of the encrypted file on the file server; empty until uploaded.
    QString url;
    QString mime;
    QString fileName;
    QString thumbnail;
    // Decrypts the encrypted file; carried in the message for its recipients.
    QString encryptionKey;
    // Of the encrypted file, as the message carries it.
    QString checksum;
    int encryptionMethod = 0;
    int status = Waiting;
    // The encrypted copy on disk.
    QString localPath;
    // The user's plain file, for an attachment the user sent.
    QString originalPath;
    // Of the encrypted file.
    unsigned int fileSize = 0;
    // The copy decrypted for viewing; empty when none.
    QString decryptedPath;
    unsigned int decryptedSize = 0;
    // Seconds since 1970 of the decrypted copy when it was made.
    unsigned int decryptedModificationDate = 0;
    // 0 shown in the media-files browser, 2 deleted from it.
    int mediaFileStatus = 0;
    // Never stored: percent while a transfer runs (-2 without a positive
    // total size), and the web client's request id to cancel it.
    int progress = 0;
    int transferId = 0;
};

using ChatMessageAttachmentSharedPtr = QSharedPointer<ChatMessageAttachment>;
using ChatMessageAttachmentList = std::vector<ChatMessageAttachmentSharedPtr>;

} // namespace core::connect

Q_DECLARE_METATYPE(core::connect::ChatMessageAttachmentSharedPtr)
