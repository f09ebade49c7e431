#pragma once

#include "core/connect/ChatEngineServices.h"

#include "models/ChatMessageAttachment.h"
#include "models/KivoUser.h"
#include "util/qtpromise/QPromise.h"

#include <QCache>
#include <QElapsedTimer>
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
class QTimer;
class WebClient;

namespace platform {
class DefaultHandler;
}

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
    // Why no viewable file could be had; the texts are errorToString's, and
    // the messages the promise forms are rejected with.
    enum Error : int {
        NoError = 0,
        DecryptionError = 1,
        CannotCreateTemporaryFileError = 2,
        EncryptedFileMissingError = 3,
        EncryptedFileCorruptedError = 4,
        UnsupportedEncryptionMethodError = 5,
        // Not an error of the file: one that could run as a program is never
        // handed to the desktop; the text is refusalReason's.
        RunnableFileRefused = 6,
        // The file is whole, but nothing on the desktop could open it; the
        // reason comes beside it (openFailureText).
        OpenFailedError = 7,
    };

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
    // The user's folder of decrypted copies, which holds nothing else: in
    // the process's own temporary folder (platform::processTempDirPath), by
    // kivo id. Empty without a private folder.
    static QString decryptedDirectoryFor(const QString& kivoId);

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

    static QString errorToString(Error error);
    // The error of a rejection text; DecryptionError for a text of no error.
    static Error errorFromString(const QString& text);

    // A file to view: the user's own file of a message the user sent while it
    // is there, else the decrypted copy made earlier while it is there, else a
    // new copy (0600, in the private temporary folder, named
    // "<base>-XXXXXX.<suffixes>" after the file). A new copy is decrypted on
    // the thread pool after the checksum check; the record and its row get it
    // on the GUI thread. A copy that could not be made leaves nothing.
    // `progress` hears the percent done, on the GUI thread.
    using DecryptionProgress = std::function<void(int percent)>;
    QtPromise::QPromise<QString> attachmentFilePathPromise(const ChatMessageAttachmentSharedPtr& attachment,
                                                           DecryptionProgress progress = {});
    // The same, waited for: the event loop runs meanwhile (a nested loop that a
    // logout waits for). `justDecrypted` tells whether this call made the copy.
    Error attachmentFilePath(const ChatMessageAttachmentSharedPtr& attachment, QString& path,
                             bool& justDecrypted);
    // The file looked up and opened; a copy made for it is watched. A file
    // that could run as a program is refused by its name before anything is
    // decrypted, and by its content after. When nothing could open it,
    // OpenFailedError with the reason in `failure`.
    Error openAttachment(const ChatMessageAttachmentSharedPtr& attachment, QString* failure = nullptr);
    // Why the desktop's default handler must not be given this file (by its
    // name, and by its content when a path is given): a program, a script, a
    // desktop entry; empty when it may.
    static QString refusalReason(const QString& fileName, const QString& path = QString());
    // Opens the file in the desktop's application for its type; with
    // `watchProcess`, the copy is deleted once that application has ended,
    // when it ran long enough to have shown it itself (a viewer that hands the
    // file to a running instance ends at once; the copy then stays for the
    // clean-up of decrypted copies). Without an application for the type, the
    // desktop's opener gets it, unwatched. False when nothing could open it,
    // and when the file could run as a program (by the attachment's name, the
    // path's, or the content): `refusal` then gets refusalReason's text,
    // and stays empty for the other failures, whose reason, in words for the
    // user, goes to `failure` (no application for the type and no opener, a
    // viewer that cannot be started).
    bool openAttachmentInDefaultApp(const QString& path, const ChatMessageAttachmentSharedPtr& attachment,
                                    bool watchProcess, QString* refusal = nullptr, QString* failure = nullptr);
    // A file that is not a chat attachment (an upload's copy, the file a
    // viewer shows), `fileName` the name the user knows it by: the same
    // refusal, unwatched.
    bool openFileInDefaultApp(const QString& path, const QString& fileName, QString* refusal = nullptr,
                              QString* failure = nullptr);
    // What the user is told when nothing could open a file: the warning,
    // and on a line of its own the reason when one is known.
    static QString cannotOpenText(const QString& failure);
    // What the user is told of an openAttachment that did not open the file.
    static QString openFailureText(Error error, const QString& failure);
    // Save As: a decrypted copy written to `target` on the pool after the
    // checksum check; a file already there stays as it was when that fails.
    QtPromise::QPromise<QString> saveDecryptedCopy(const ChatMessageAttachmentSharedPtr& attachment,
                                                   const QString& target, DecryptionProgress progress = {});
    // The download offered when the file is missing, damaged or cannot be
    // decrypted: both local files go, the record is stored as DownloadFailed
    // without them, and the download starts.
    void downloadAgain(const ChatMessageAttachmentSharedPtr& attachment);

    // The desktop's handler the files are opened with.
    void setDefaultHandler(std::unique_ptr<platform::DefaultHandler> handler);
    platform::DefaultHandler* defaultHandler();
    // How long a watched viewer must have run for its end to remove the copy.
    void setViewerMinimumRunMs(int ms) { m_viewerMinimumRunMs = ms; }
    int watchedViewerCount() const { return m_viewers.size(); }
    // The template of a decrypted copy's name in `folder`.
    static QString decryptedCopyTemplate(const QString& folder, const QString& fileName);

    // The objects of the transfers that run, by attachment id.
    int transferCount() const { return m_transfers.size(); }
    bool isTransferring(unsigned int id) const { return m_transfers.contains(id); }

    // The MIME type the desktop registers for the file name's suffix, whatever
    // the content; "application/octet-stream" when there is none.
    static QString mimeTypeForPath(const QString& path);

    // Whose file a picture is: the user's own, picked from the disk (BMP
    // too), or one received, which is read as peers' pictures are.
    enum class FileOrigin { OwnFile, Received };
    // A picture scaled to fit a square of `size` pixels, keeping its shape;
    // null for a file that is not a picture. A QImage, so it can be made
    // without a display. Decoded off the GUI thread: asked there, the GUI
    // thread waits with its event loop turning (BoundedImageReader::readFileWaiting).
    static QImage maybeCreateThumbnail(const QString& path, int size,
                                       FileOrigin origin = FileOrigin::OwnFile);
    // The thumbnail a message carries: at most 128 pixels on its longer side,
    // as Base64 of a JPEG; empty for a file that is not a picture.
    static QString maybeCreateThumbnail(const QFileInfo& file, FileOrigin origin = FileOrigin::OwnFile);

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
    // Every second while a viewer is watched: the copies of those that ended go.
    void onIdle();
    void onAttachmentUploadFinished(const QString& savedFileName, int id, int errorCode);
    void onAttachmentDownloadFinished(int id, bool error, bool isPermanentError, const QString& errorMsg,
                                      const QString& md5);

private:
    // The refusal, then the desktop's application for the file's type (watched
    // when asked) or its opener.
    bool openInDefaultApp(const QString& path, const QString& fileName,
                          const ChatMessageAttachmentSharedPtr& attachment, bool watchProcess,
                          QString* refusal, QString* failure);
    struct WatchedViewer
    {
        qint64 pid = 0;
        quint64 startTime = 0;
        qint64 startedAt = 0; // on m_viewerClock
        QString path;
        ChatMessageAttachmentSharedPtr attachment;
    };

    bool isOwnOriginal(const ChatMessageAttachmentSharedPtr& attachment) const;
    QtPromise::QPromise<QString> decryptionPromise(const ChatMessageAttachmentSharedPtr& attachment,
                                                   DecryptionProgress progress);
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
    std::unique_ptr<platform::DefaultHandler> m_defaultHandler;
    QList<WatchedViewer> m_viewers;
    QTimer* m_idleTimer = nullptr;
    QElapsedTimer m_viewerClock;
    int m_viewerMinimumRunMs = 3000;
};

} // namespace core::connect
