#include "core/connect/AttachmentManager.h"

#include "core/Crypto.h"
#include "core/connect/store/AttachmentCache.h"
#include "core/connect/store/DBHelperConversation.h"

#include "db/DebugSqlQuery.h"
#include "models/AttachmentSource.h"
#include "models/Metadata.h"
#include "qslog/QsLog.h"
#include "util/KxHooksQt.h"
#include "util/SettingsHelper.h"
#include "util/picture/BoundedImageReader.h"
#include "util/platform/DefaultHandler.h"
#include "util/platform/PrivatePath.h"
#include "util/platform/PrivateTempDir.h"
#include "webclient/WebClient.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <QThread>

namespace core::connect {

namespace {

QPointer<AttachmentManager>& currentInstance()
{
    static QPointer<AttachmentManager> manager;
    return manager;
}

constexpr QFileDevice::Permissions OwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

bool canStartUpload(int status)
{
    return status == ChatMessageAttachment::ToSend || status == ChatMessageAttachment::SendFailed;
}

bool canStartDownload(int status)
{
    return status == ChatMessageAttachment::ToDownload || status == ChatMessageAttachment::DownloadFailed;
}

// Why the encrypted copy on disk is not the one its row describes (the bytes
// the encryption made, whose size and MD5 the message carries to its
// recipients); empty when it is. Read whole: the copy is at most the largest
// attachment the engine takes, and its encryption ran on this thread too.
QString encryptedCopyProblem(const ChatMessageAttachment& attachment)
{
    const QFileInfo copy(attachment.localPath);
    if (attachment.localPath.isEmpty() || !copy.exists())
        return QStringLiteral("the encrypted copy is not on the device");
    if (!copy.isFile())
        return QStringLiteral("the encrypted copy's place holds something that is not a file");
    if (attachment.checksum.isEmpty())
        return QStringLiteral("nothing tells what the encrypted copy held");
    if (copy.size() != qint64(attachment.fileSize))
        return QStringLiteral("the encrypted copy changed on the device: it holds %1 bytes, the encryption made %2")
            .arg(copy.size())
            .arg(attachment.fileSize);
    const QString digest = core::Crypto::fileChecksumMd5(attachment.localPath);
    if (digest.isNull())
        return QStringLiteral("the encrypted copy cannot be read");
    if (!core::Crypto::md5Equals(attachment.checksum, digest))
        return QStringLiteral("the encrypted copy changed on the device: its bytes are not the ones the encryption made");
    return QString();
}

void setError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

// The longer side of the thumbnail a message carries.
constexpr int ThumbnailSide = 128;
// Icons kept, one per file suffix.
constexpr int IconCacheSize = 30;

AttachmentManager::IconProvider& systemIconProvider()
{
    static AttachmentManager::IconProvider provider;
    return provider;
}

// The same file, however either path is written.
bool isSameFile(const QString& a, const QString& b)
{
    const QString canonical = QFileInfo(a).canonicalFilePath();
    return !canonical.isEmpty() ? canonical == QFileInfo(b).canonicalFilePath()
                                : QFileInfo(a).absoluteFilePath() == QFileInfo(b).absoluteFilePath();
}

// The manager as the records' source of a message's attachments. It holds
// the manager weakly: a message asking after the session ended finds none.
class ManagerAttachmentSource : public AttachmentSource
{
public:
    explicit ManagerAttachmentSource(AttachmentManager* manager) : m_manager(manager) {}

    int getAttachmentsWithUuid(const QString& messageUuid,
                               ChatMessageAttachmentList* attachments) const override
    {
        if (!m_manager) {
            attachments->clear();
            return 0;
        }
        return m_manager->getAttachmentsWithUuid(messageUuid, attachments);
    }

private:
    QPointer<AttachmentManager> m_manager;
};

} // namespace

AttachmentManager::AttachmentManager(WebClient* webClient, QObject* parent)
    : QObject(parent), m_webClient(webClient), m_source(std::make_shared<ManagerAttachmentSource>(this)),
      m_iconProvider(systemIconProvider())
{
    m_iconCache.setMaxCost(IconCacheSize);
    m_viewerClock.start();
    currentInstance() = this;
    // Queued: the chat engine, connected after the manager, reads the
    // transfer's object in its own slot first; the manager lets it go after.
    if (webClient) {
        connect(webClient, &WebClient::attachmentUploadFinished, this,
                &AttachmentManager::onAttachmentUploadFinished, Qt::QueuedConnection);
        connect(webClient, &WebClient::attachmentDownloadFinished, this,
                &AttachmentManager::onAttachmentDownloadFinished, Qt::QueuedConnection);
    }
}

AttachmentManager::~AttachmentManager()
{
    if (AttachmentSource::instance() == m_source)
        AttachmentSource::setInstance(nullptr);
    // Pasted pictures never sent go with the session; each removes its file.
    qDeleteAll(m_temporaryAttachments);
    m_temporaryAttachments.clear();
}

AttachmentManager* AttachmentManager::instance()
{
    return currentInstance();
}

void AttachmentManager::setDatabase(const QSqlDatabase& database)
{
    m_database = database;
    m_hasDatabase = true;
}

QSqlDatabase AttachmentManager::database() const
{
    return db();
}

QSqlDatabase AttachmentManager::db() const
{
    return m_hasDatabase ? m_database : DBHelperConversation::defaultConnection();
}

void AttachmentManager::setUser(const KivoUser& user)
{
    m_user = user;
    if (user.kivoId.isEmpty())
        return;
    AttachmentSource::setInstance(m_source);
    setAttachmentDirectory(SettingsHelper::dataDirPath(user.kivoId, {QStringLiteral("attachments")}));
    const QString decrypted = decryptedDirectoryFor(user.kivoId);
    if (!decrypted.isEmpty())
        setDecryptedDirectory(decrypted);
    markInterruptedTransfersAsFailed();
}

QString AttachmentManager::decryptedDirectoryFor(const QString& kivoId)
{
    // The process's own folder: whatever ends this run, the next start's
    // sweep takes its copies, whoever signs in then.
    const QString temp = platform::processTempDirPath();
    if (temp.isEmpty() || kivoId.isEmpty())
        return QString();
    return temp + QStringLiteral("/attachments/") + kivoId;
}

// A transfer that was running when an earlier session ended never told its
// end; left as it is it could never be started again.
void AttachmentManager::markInterruptedTransfersAsFailed()
{
    const QSqlDatabase connection = db();
    if (!connection.isOpen())
        return;
    QList<unsigned int> ids;
    {
        DebugSqlQuery query(connection);
        if (!query.exec(QStringLiteral("SELECT id FROM message_attachment WHERE status IN (2, 6)")))
            return;
        while (query.next())
            ids << query.value(0).toUInt();
    }
    for (const unsigned int id : ids) {
        const ChatMessageAttachmentSharedPtr attachment = getAttachment(id);
        if (!attachment)
            continue;
        attachment->status = attachment->status == ChatMessageAttachment::Downloading
                                 ? ChatMessageAttachment::DownloadFailed
                                 : ChatMessageAttachment::SendFailed;
        attachment->transferId = 0;
        store(attachment);
    }
    if (!ids.isEmpty())
        QLOG_SUPPO() << ids.size() << "attachment transfers of an earlier session marked as failed";
}

void AttachmentManager::setAttachmentDirectory(const QString& path)
{
    m_directory = path;
}

void AttachmentManager::setDecryptedDirectory(const QString& path)
{
    m_decryptedDirectory = path;
}

bool AttachmentManager::wipeData()
{
    AttachmentManager* manager = instance();
    return !manager || manager->wipeAttachmentFiles();
}

bool AttachmentManager::wipeAttachmentFiles()
{
    bool removedAll = true;
    for (const QString& folder : {m_directory, m_decryptedDirectory}) {
        if (folder.isEmpty() || !QFileInfo(folder).isDir())
            continue;
        QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString file = it.next();
            if (!QFile::remove(file)) {
                QLOG_ERROR() << "Cannot remove attachment file:" << file;
                removedAll = false;
            }
        }
    }
    return removedAll;
}

bool AttachmentManager::store(const ChatMessageAttachmentSharedPtr& attachment) const
{
    if (!DBHelperConversation::updateAttachment(attachment, db())) {
        QLOG_ERROR() << "Cannot store attachment" << attachment->id << "with status" << attachment->status;
        return false;
    }
    return true;
}

ChatMessageAttachmentSharedPtr AttachmentManager::createAttachment(const QString& localFilePath,
                                                                   const QString& messageUuid, QString* error)
{
    Q_ASSERT(QThread::currentThread() == thread());
    const QFileInfo source(localFilePath);
    if (source.isFile() && source.size() == 0) {
        setError(error, QStringLiteral("Cannot send an empty file"));
        return nullptr;
    }
    if (m_directory.isEmpty() || !platform::makePrivatePath(m_directory)) {
        QLOG_ERROR() << "Cannot encrypt attachment from:" << localFilePath << "no attachment folder";
        setError(error, QStringLiteral("No folder for attachments"));
        return nullptr;
    }
    // Written beside its final place, so the move is a rename in one file
    // system; a hidden name until then, so nothing takes a partial file for
    // an attachment.
    QTemporaryFile encrypted(QDir(m_directory).filePath(QStringLiteral(".encrypting-XXXXXX")));
    if (!encrypted.open()) {
        QLOG_ERROR() << "Cannot encrypt attachment from:" << localFilePath
                     << "no temporary file:" << encrypted.errorString();
        setError(error, QStringLiteral("Cannot create temporary file"));
        return nullptr;
    }
    encrypted.close();
    QString keyText;
    QString digest;
    QString reason;
    const int result =
        core::Crypto::aesEncryptFile(localFilePath, encrypted.fileName(), &keyText, &digest, &reason);
    if (result != 0) {
        QLOG_ERROR() << "Cannot encrypt attachment from:" << localFilePath << "code:" << result << reason;
        setError(error, core::Crypto::isFileEmptyError(result) ? QStringLiteral("Cannot send an empty file")
                                                               : reason);
        return nullptr;
    }
    // Named by the checksum of the encrypted bytes: it says nothing of the
    // file, and two attachments of one file differ by their keys.
    const QString encryptedPath = QDir(m_directory).filePath(digest.toLower());
    if (m_beforeMove)
        m_beforeMove(encrypted.fileName(), encryptedPath);
    if (!encrypted.rename(encryptedPath)) {
        // Without its file the row would name nothing, and the attachment
        // would be lost after the message went.
        QLOG_ERROR() << "Cannot move the encrypted attachment to:" << encryptedPath
                     << encrypted.errorString();
        setError(error, QStringLiteral("Cannot move the encrypted attachment into the attachment folder: ") +
                            encrypted.errorString());
        return nullptr;
    }
    encrypted.setAutoRemove(false);
    QFile::setPermissions(encryptedPath, OwnerOnly);

    auto attachment = ChatMessageAttachmentSharedPtr::create();
    attachment->uuid = messageUuid;
    attachment->status = ChatMessageAttachment::ToSend;
    attachment->encryptionMethod = ChatMessageAttachment::clientEncryptionMethod;
    attachment->encryptionKey = keyText;
    attachment->checksum = digest;
    attachment->localPath = encryptedPath;
    attachment->originalPath = source.absoluteFilePath();
    attachment->mime = mimeTypeForPath(localFilePath);
    attachment->fileName = source.fileName();
    attachment->fileSize = static_cast<unsigned int>(QFileInfo(encryptedPath).size());
    attachment->thumbnail = maybeCreateThumbnail(source);
    if (!DBHelperConversation::insertAttachment(attachment, db())) {
        QLOG_ERROR() << "Cannot store the attachment of" << localFilePath;
        QFile::remove(encryptedPath);
        setError(error, QStringLiteral("Cannot store the attachment"));
        return nullptr;
    }
    dropTemporaryAttachment(localFilePath);
    return attachment;
}

void AttachmentManager::addTemporaryAttachment(QTemporaryFile* file)
{
    if (!file)
        return;
    file->setParent(this);
    m_temporaryAttachments.append(file);
}

void AttachmentManager::dropTemporaryAttachment(const QString& path)
{
    for (auto it = m_temporaryAttachments.begin(); it != m_temporaryAttachments.end(); ++it) {
        QTemporaryFile* file = *it;
        if (!isSameFile(file->fileName(), path))
            continue;
        m_temporaryAttachments.erase(it);
        file->close();
        file->remove();
        delete file;
        return;
    }
}

ChatMessageAttachmentSharedPtr AttachmentManager::getAttachment(unsigned int id) const
{
    return DBHelperConversation::getAttachment(id, db());
}

int AttachmentManager::getAttachmentsWithUuid(const QString& messageUuid,
                                              ChatMessageAttachmentList* attachments) const
{
    return DBHelperConversation::getAttachmentsWithUuid(messageUuid, attachments, db());
}

int AttachmentManager::getAttachmentsWithMessageId(int messageId, ChatMessageAttachmentList* attachments,
                                                   QSqlDatabase db) const
{
    return DBHelperConversation::getAttachmentsWithMessageId(messageId, attachments, db);
}

void AttachmentManager::returnFromCache(ChatMessageAttachmentList* attachments) const
{
    if (!attachments)
        return;
    const QString database = AttachmentCache::databaseOf(db());
    for (ChatMessageAttachmentSharedPtr& attachment : *attachments) {
        if (!attachment)
            continue;
        if (ChatMessageAttachmentSharedPtr live = AttachmentCache::find(database, attachment->id))
            attachment = live;
        else
            AttachmentCache::remember(database, attachment);
    }
}

bool AttachmentManager::sendAttachment(const ChatMessageAttachmentSharedPtr& attachment,
                                       const QString& recipientKivoId)
{
    Q_ASSERT(QThread::currentThread() == thread());
    if (!attachment)
        return false;
    if (!canStartUpload(attachment->status)) {
        QLOG_WARN() << "Not sending attachment, it has wrong status:" << attachment->status;
        return false;
    }
    if (!m_webClient) {
        QLOG_ERROR() << "Not sending attachment" << attachment->id << ": no web client";
        return false;
    }
    // Before every attempt, first or resent: a copy cut by a kill, changed
    // or replaced on the disk would be taken by the file server and shown
    // "Delivered", and no recipient could ever open it. Another attempt
    // cannot mend a changed copy: the message fails, the reason in the log.
    const QString problem = encryptedCopyProblem(*attachment);
    if (!problem.isEmpty()) {
        QLOG_ERROR() << "Not sending attachment" << attachment->id << "of message" << attachment->uuid << ":"
                     << problem;
        attachment->status = QFileInfo::exists(attachment->localPath) ? ChatMessageAttachment::SendFailedNoRetry
                                                                       : ChatMessageAttachment::SendFailed;
        store(attachment);
        return false;
    }
    const int transfer = m_webClient->uploadAttachment(attachment->localPath, attachment->mime,
                                                       recipientKivoId, static_cast<int>(attachment->id));
    if (transfer == 0) {
        // Nothing went out, so no end will be told: the record says so itself.
        QLOG_ERROR() << "Cannot start the upload of attachment" << attachment->id;
        attachment->status = ChatMessageAttachment::SendFailed;
        store(attachment);
        return false;
    }
    attachment->status = ChatMessageAttachment::Sending;
    attachment->progress = 0;
    attachment->transferId = transfer;
    m_transfers.insert(attachment->id, attachment);
    store(attachment);
    return true;
}

bool AttachmentManager::downloadAttachment(const ChatMessageAttachmentSharedPtr& attachment)
{
    Q_ASSERT(QThread::currentThread() == thread());
    if (!attachment)
        return false;
    // A sent or downloaded attachment whose encrypted copy has gone is
    // fetched again from the file server.
    const bool fileGone = (attachment->status == ChatMessageAttachment::Sent ||
                           attachment->status == ChatMessageAttachment::Downloaded) &&
                          !QFileInfo::exists(attachment->localPath);
    if (!canStartDownload(attachment->status) && !fileGone) {
        QLOG_WARN() << "Not downloading attachment, it has wrong status:" << attachment->status;
        return false;
    }
    if (attachment->url.isEmpty()) {
        QLOG_ERROR() << "Cannot download attachment" << attachment->id << "without url";
        attachment->status = ChatMessageAttachment::DownloadFailed;
        attachment->progress = 0;
        store(attachment);
        return false;
    }
    if (!m_webClient || m_directory.isEmpty() || !platform::makePrivatePath(m_directory)) {
        QLOG_ERROR() << "Cannot download attachment" << attachment->id << "now";
        return false;
    }
    // Named by the manager, never by the sender's url; the uuid comes from
    // the sender too and is made safe before it names a file.
    QString destination = WebClient::downloadPath(
        m_directory, QStringLiteral("%1-%2").arg(attachment->id).arg(attachment->uuid));
    // An own copy that went is fetched to where the row says it was.
    if (fileGone && !attachment->localPath.isEmpty() &&
        QFileInfo(attachment->localPath).absolutePath() == QDir(m_directory).absolutePath())
        destination = attachment->localPath;
    if (destination.isEmpty())
        return false;
    attachment->status = ChatMessageAttachment::Downloading;
    attachment->progress = 0;
    attachment->localPath = destination;
    store(attachment);
    const int transfer =
        m_webClient->downloadAttachment(attachment->url, destination, static_cast<int>(attachment->id), true,
                                        WebClient::Callback(), nullptr, qint64(attachment->fileSize));
    if (transfer == 0) {
        QLOG_ERROR() << "Cannot start the download of attachment" << attachment->id;
        attachment->status = ChatMessageAttachment::DownloadFailed;
        store(attachment);
        return false;
    }
    attachment->transferId = transfer;
    m_transfers.insert(attachment->id, attachment);
    return true;
}

void AttachmentManager::onAttachmentUploadFinished(const QString&, int id, int)
{
    if (id > 0)
        m_transfers.remove(static_cast<unsigned int>(id));
}

void AttachmentManager::onAttachmentDownloadFinished(int id, bool, bool, const QString&, const QString&)
{
    if (id > 0)
        m_transfers.remove(static_cast<unsigned int>(id));
}

bool AttachmentManager::cancelTransfer(const ChatMessageAttachmentSharedPtr& attachment)
{
    return attachment && m_webClient && attachment->transferId > 0 &&
           m_webClient->cancelAttachment(attachment->transferId);
}

bool AttachmentManager::acceptDownloadedFile(const ChatMessageAttachmentSharedPtr& attachment,
                                             const QString& md5)
{
    if (!attachment || attachment->checksum.isEmpty())
        return true;
    if (core::Crypto::md5Equals(attachment->checksum, md5))
        return true;
    QLOG_ERROR() << "Downloaded attachment" << attachment->id << "does not match its checksum, got:" << md5;
    QFile::remove(attachment->localPath);
    return false;
}

QString AttachmentManager::mimeTypeForPath(const QString& path)
{
    return kx_FileInfo_mime_impl_qt(path);
}

QImage AttachmentManager::maybeCreateThumbnail(const QString& path, int size, FileOrigin origin)
{
    if (size <= 0)
        return QImage();
    // Scaled while decoding, off the GUI thread: a large photo is never held
    // whole. A photo of any size a camera makes is taken, in the kinds of
    // picture the user's file dialogs offer for the user's own file and in
    // those peers send pictures in for one received.
    BoundedImageReader::Limits limits = BoundedImageReader::thumbnail(size);
    limits.maxDeclaredPixels = BoundedImageReader::largestDeclaredPixels;
    limits.formats = origin == FileOrigin::Received ? BoundedImageReader::photoFormats
                                                    : BoundedImageReader::ownFileFormats;
    return BoundedImageReader::readFileWaiting(path, limits, true).image;
}

QString AttachmentManager::maybeCreateThumbnail(const QFileInfo& file, FileOrigin origin)
{
    const QImage thumbnail = maybeCreateThumbnail(file.absoluteFilePath(), ThumbnailSide, origin);
    if (thumbnail.isNull())
        return QString();
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    if (!thumbnail.save(&buffer, "JPG"))
        return QString();
    return QString::fromLatin1(jpeg.toBase64());
}

void AttachmentManager::setSystemIconProvider(IconProvider provider)
{
    systemIconProvider() = std::move(provider);
}

void AttachmentManager::setIconProvider(IconProvider provider)
{
    m_iconProvider = std::move(provider);
    m_iconCache.clear();
}

QString AttachmentManager::fallbackIconPath()
{
    return QStringLiteral(":/gfx/mainwindow/chat/chat-input-icon-attach.png");
}

QIcon AttachmentManager::iconFromProvider(const IconProvider& provider, const QFileInfo& file)
{
    if (!provider)
        return QIcon();
    if (file.exists())
        return provider(file);
    const QString suffix = file.suffix();
    if (suffix.isEmpty())
        return QIcon();
    // The desktop tells a type by an existing file's name: a probe of the
    // suffix, in the user's private temporary folder rather than wherever the
    // program was started.
    const QString folder = platform::processTempDirPath();
    if (folder.isEmpty())
        return QIcon();
    QTemporaryFile probe(folder + QStringLiteral("/XXXXXX.") + suffix);
    if (!probe.open())
        return QIcon();
    return provider(QFileInfo(probe.fileName()));
}

QIcon AttachmentManager::cachedIconForPath(const QString& path)
{
    Q_ASSERT(QThread::currentThread() == thread());
    const QFileInfo file(path);
    const QString key = file.suffix().toLower();
    if (const QIcon* cached = m_iconCache.object(key))
        return *cached;
    const QIcon icon = iconFromProvider(m_iconProvider, file);
    if (icon.isNull())
        return QIcon(fallbackIconPath());
    m_iconCache.insert(key, new QIcon(icon), 1);
    return icon;
}

QIcon AttachmentManager::iconForPath(const QString& path)
{
    if (AttachmentManager* manager = instance())
        return manager->cachedIconForPath(path);
    const QIcon icon = iconFromProvider(systemIconProvider(), QFileInfo(path));
    return icon.isNull() ? QIcon(fallbackIconPath()) : icon;
}

} // namespace core::connect
