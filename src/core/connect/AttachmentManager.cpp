#include "core/connect/AttachmentManager.h"

#include "core/Crypto.h"
#include "core/connect/store/DBHelperConversation.h"

#include "webclient/WebClient.h"
#include "db/DebugSqlQuery.h"
#include "models/AttachmentSource.h"
#include "models/Metadata.h"
#include "qslog/QsLog.h"
#include "util/SettingsHelper.h"
#include "util/platform/PrivatePath.h"
#include "util/platform/PrivateTempDir.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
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

void setError(QString* error, const QString& text)
{
    if (error)
        *error = text;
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
    : QObject(parent), m_webClient(webClient), m_source(std::make_shared<ManagerAttachmentSource>(this))
{
    currentInstance() = this;
}

AttachmentManager::~AttachmentManager()
{
    if (AttachmentSource::instance() == m_source)
        AttachmentSource::setInstance(nullptr);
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
    const QString temp = platform::privateTempDirPath();
    if (!temp.isEmpty())
        setDecryptedDirectory(temp + QStringLiteral("/attachments/") + user.kivoId);
    markInterruptedTransfersAsFailed();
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
    // The name says nothing of the file: the folder may be seen by others
    // who should not learn what was sent.
    const QString encryptedPath = QDir(m_directory).filePath(core::Metadata::generateUuid());
    QString keyText;
    QString digest;
    QString reason;
    const int result = core::Crypto::aesEncryptFile(localFilePath, encryptedPath, &keyText, &digest, &reason);
    if (result != 0) {
        QLOG_ERROR() << "Cannot encrypt attachment from:" << localFilePath << "code:" << result << reason;
        QFile::remove(encryptedPath);
        setError(error, core::Crypto::isFileEmptyError(result) ? QStringLiteral("Cannot send an empty file")
                                                               : reason);
        return nullptr;
    }
    QFile::setPermissions(encryptedPath, OwnerOnly);

    auto attachment = ChatMessageAttachmentSharedPtr::create();
    attachment->uuid = messageUuid;
    attachment->status = ChatMessageAttachment::ToSend;
    attachment->encryptionMethod = ChatMessageAttachment::clientEncryptionMethod;
    attachment->encryptionKey = keyText;
    attachment->checksum = digest;
    attachment->localPath = encryptedPath;
    attachment->originalPath = source.absoluteFilePath();
    attachment->mime = QMimeDatabase().mimeTypeForFile(source).name();
    attachment->fileName = source.fileName();
    attachment->fileSize = static_cast<unsigned int>(QFileInfo(encryptedPath).size());
    if (!DBHelperConversation::insertAttachment(attachment, db())) {
        QLOG_ERROR() << "Cannot store the attachment of" << localFilePath;
        QFile::remove(encryptedPath);
        setError(error, QStringLiteral("Cannot store the attachment"));
        return nullptr;
    }
    return attachment;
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
    store(attachment);
    return true;
}

bool AttachmentManager::downloadAttachment(const ChatMessageAttachmentSharedPtr& attachment)
{
    Q_ASSERT(QThread::currentThread() == thread());
    if (!attachment)
        return false;
    if (!canStartDownload(attachment->status)) {
        QLOG_WARN() << "Not downloading attachment, it has wrong status:" << attachment->status;
        return false;
    }
    if (!m_webClient || attachment->url.isEmpty() || m_directory.isEmpty() ||
        !platform::makePrivatePath(m_directory)) {
        QLOG_ERROR() << "Cannot download attachment" << attachment->id
                     << (attachment->url.isEmpty() ? "without url" : "now");
        return false;
    }
    // The uuid comes from the sender: made safe before it names a file.
    const QString destination = WebClient::downloadPath(
        m_directory, QStringLiteral("%1-%2").arg(attachment->id).arg(attachment->uuid));
    if (destination.isEmpty())
        return false;
    attachment->status = ChatMessageAttachment::Downloading;
    attachment->progress = 0;
    attachment->localPath = destination;
    store(attachment);
    const int transfer =
        m_webClient->downloadAttachment(attachment->url, destination, static_cast<int>(attachment->id), true);
    if (transfer == 0) {
        QLOG_ERROR() << "Cannot start the download of attachment" << attachment->id;
        attachment->status = ChatMessageAttachment::DownloadFailed;
        store(attachment);
        return false;
    }
    attachment->transferId = transfer;
    return true;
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

QString AttachmentManager::decryptedCopyPath(const ChatMessageAttachmentSharedPtr& attachment, QString* error)
{
    Q_ASSERT(QThread::currentThread() == thread());
    if (!attachment || !attachment->isCanDecrypt()) {
        setError(error, QStringLiteral("The attachment cannot be decrypted now"));
        return QString();
    }
    const QString folder = m_decryptedDirectory + QStringLiteral("/") + QString::number(attachment->id);
    if (m_decryptedDirectory.isEmpty() || !platform::makePrivatePath(folder)) {
        setError(error, QStringLiteral("No private folder for decrypted attachments"));
        return QString();
    }
    // The file name comes from the sender: it names a file in this folder only.
    QString target = WebClient::downloadPath(folder, attachment->fileName);
    if (target.isEmpty())
        target = QDir(folder).filePath(QStringLiteral("attachment"));
    return target;
}

void AttachmentManager::recordDecryptedCopy(const ChatMessageAttachmentSharedPtr& attachment, const QString& path)
{
    Q_ASSERT(QThread::currentThread() == thread());
    QFile::setPermissions(path, OwnerOnly);
    const QFileInfo decrypted(path);
    attachment->decryptedPath = path;
    attachment->decryptedSize = static_cast<unsigned int>(decrypted.size());
    attachment->decryptedModificationDate = static_cast<unsigned int>(decrypted.lastModified().toSecsSinceEpoch());
    store(attachment);
}

QString AttachmentManager::decryptAttachment(const ChatMessageAttachmentSharedPtr& attachment, QString* error)
{
    const QString target = decryptedCopyPath(attachment, error);
    if (target.isEmpty())
        return QString();
    QString reason;
    const int result = core::Crypto::aesDecryptFile(attachment->localPath, target, attachment->encryptionKey,
                                                    nullptr, &reason);
    if (result != 0) {
        QLOG_ERROR() << "Cannot decrypt attachment" << attachment->id << "code:" << result << reason;
        setError(error, reason);
        return QString();
    }
    recordDecryptedCopy(attachment, target);
    return target;
}

} // namespace core::connect
