// The viewing half of the attachment manager: a viewable path (the user's own
// file, an earlier decrypted copy, or a new one made on the thread pool), the
// watched viewer, Save As and the download offered again.
#include "core/connect/AttachmentManager.h"

#include "core/Crypto.h"
#include "core/connect/store/DBHelperConversation.h"
#include "qslog/QsLog.h"
#include "util/NestedLoop.h"
#include "util/WindowsUtil.h"
#include "util/platform/DefaultHandler.h"
#include "util/platform/PrivatePath.h"
#include "util/platform/Processes.h"
#include "util/qtpromise/QPromiseThreadPool.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QPointer>
#include <QTemporaryFile>
#include <QThread>
#include <QTimer>

namespace core::connect {

namespace {

// A failure of the decryption job, carried through the promise as its text.
class AttachmentException : public QtPromise::ErrorMessageException
{
public:
    explicit AttachmentException(AttachmentManager::Error error)
        : QtPromise::ErrorMessageException(AttachmentManager::errorToString(error), int(error), 0)
    {}
    void raise() const override { throw *this; }
    AttachmentException* clone() const override { return new AttachmentException(*this); }
};

// What the job made; the record is written with it on the GUI thread.
struct DecryptedCopy
{
    QString path;
    qint64 size = 0;
    qint64 modified = 0;
};

// What the job reads, copied on the GUI thread: the pool never reads the record.
struct DecryptionInput
{
    QString encryptedPath;
    QString key;
    QString checksum;
};

constexpr QFileDevice::Permissions OwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// Progress of a pool job told on the GUI thread, as long as `context` lives.
std::function<void(std::int64_t, std::int64_t)>
progressOnGuiThread(QObject* context, AttachmentManager::DecryptionProgress progress)
{
    if (!progress)
        return {};
    const QPointer<QObject> guard(context);
    auto last = std::make_shared<int>(-1);
    return [guard, progress, last](std::int64_t done, std::int64_t total) {
        const int percent = total > 0 ? static_cast<int>(done * 100 / total) : 100;
        if (percent == *last)
            return;
        *last = percent;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [guard, progress, percent] {
                if (guard)
                    progress(percent);
            },
            Qt::QueuedConnection);
    };
}

// The sender's checksum against the encrypted file; an unreadable file skips
// the check, as the decryption then fails on its own.
void checkChecksum(const DecryptionInput& input)
{
    if (input.checksum.isEmpty())
        return;
    const QString digest = core::Crypto::md5OfFile(input.encryptedPath);
    if (!digest.isEmpty() && digest.toLower() != input.checksum.trimmed().toLower())
        throw AttachmentException(AttachmentManager::EncryptedFileCorruptedError);
}

// Types the desktop would run rather than show: programs, libraries and
// scripts (which all descend from application/x-executable in the shared
// MIME database), desktop entries, and the Windows programs a Wine install
// would start.
bool isRunnableType(const QMimeType& type)
{
    static const QStringList runnable{
        QStringLiteral("application/x-executable"),        QStringLiteral("application/x-sharedlib"),
        QStringLiteral("application/x-shellscript"),       QStringLiteral("application/x-desktop"),
        QStringLiteral("application/x-ms-dos-executable"), QStringLiteral("application/x-msi"),
        QStringLiteral("application/x-java-archive"),      QStringLiteral("application/vnd.appimage"),
        QStringLiteral("application/x-ms-shortcut")};
    for (const QString& name : runnable)
        if (type.inherits(name))
            return true;
    return false;
}

// Suffixes refused whatever the MIME database makes of them: launchers and
// script kinds it may not know, and the programs the composer refuses to send.
bool isRunnableSuffix(const QString& fileName)
{
    static const QStringList refused{
        QStringLiteral("exe"),     QStringLiteral("bat"),  QStringLiteral("cmd"),
        QStringLiteral("com"),     QStringLiteral("msi"),  QStringLiteral("scr"),
        QStringLiteral("sh"),      QStringLiteral("bash"), QStringLiteral("desktop"),
        QStringLiteral("run"),     QStringLiteral("bin"),  QStringLiteral("appimage"),
        QStringLiteral("jar"),     QStringLiteral("py"),   QStringLiteral("pl"),
        QStringLiteral("rb"),      QStringLiteral("js"),   QStringLiteral("vbs"),
        QStringLiteral("ps1"),     QStringLiteral("lnk"),  QStringLiteral("url"),
        QStringLiteral("command"), QStringLiteral("elf")};
    return refused.contains(QFileInfo(fileName).suffix().toLower());
}

bool isRunnableName(const QMimeDatabase& mimes, const QString& fileName)
{
    return !fileName.isEmpty() &&
           (isRunnableSuffix(fileName) ||
            isRunnableType(mimes.mimeTypeForFile(fileName, QMimeDatabase::MatchExtension)));
}

const char RunnableRefusal[] =
    "This file could run as a program, so it is not opened from here. Use Save As to "
    "keep a copy and check it before you open it.";

} // namespace

QString AttachmentManager::refusalReason(const QString& fileName, const QString& path)
{
    const QMimeDatabase mimes;
    // The copy's own name as well: a decrypted copy keeps the suffixes of the name it was made under.
    bool runnable = isRunnableName(mimes, fileName) || isRunnableName(mimes, QFileInfo(path).fileName());
    // The content too: a script under the name of a text file is still a script.
    if (!runnable && !path.isEmpty())
        runnable = isRunnableType(mimes.mimeTypeForFile(path, QMimeDatabase::MatchContent));
    return runnable ? tr(RunnableRefusal) : QString();
}

QString AttachmentManager::errorToString(Error error)
{
    switch (error) {
    case NoError:
        return QString();
    case DecryptionError:
        return QStringLiteral("Decryption error");
    case CannotCreateTemporaryFileError:
        return QStringLiteral("Cannot create temporary file");
    case EncryptedFileMissingError:
        return QStringLiteral("The attachment (encrypted) file is missing");
    case EncryptedFileCorruptedError:
        return QStringLiteral("The attachment (encrypted) file is corrupted");
    case UnsupportedEncryptionMethodError:
        return QStringLiteral("Unsupported encryption method");
    case RunnableFileRefused:
        return tr(RunnableRefusal);
    case OpenFailedError:
        return cannotOpenText(QString());
    }
    return QStringLiteral("Unknown error");
}

AttachmentManager::Error AttachmentManager::errorFromString(const QString& text)
{
    for (const Error error :
         {DecryptionError, CannotCreateTemporaryFileError, EncryptedFileMissingError,
          EncryptedFileCorruptedError, UnsupportedEncryptionMethodError, RunnableFileRefused}) {
        if (text == errorToString(error))
            return error;
    }
    return text.isEmpty() ? NoError : DecryptionError;
}

QString AttachmentManager::decryptedCopyTemplate(const QString& folder, const QString& fileName)
{
    // The name as the viewer shows it: the base, six characters of Qt's and
    // every suffix, so the type is still known by its name.
    const QString safe = WindowsUtil::removeFilenameForbiddenCharacters(fileName);
    const int dot = safe.indexOf(QLatin1Char('.'));
    const QString base = dot < 0 ? safe : safe.left(dot);
    const QString suffixes = dot < 0 ? QString() : safe.mid(dot + 1);
    return folder + QLatin1Char('/') + base + QStringLiteral("-XXXXXX.") + suffixes;
}

bool AttachmentManager::isOwnOriginal(const ChatMessageAttachmentSharedPtr& attachment) const
{
    if (attachment->originalPath.isEmpty() || !QFileInfo::exists(attachment->originalPath))
        return false;
    const ChatMessagePtr message = DBHelperConversation::getMessageWithUuid(attachment->uuid, db());
    return message && message->isSentByUser();
}

QtPromise::QPromise<QString>
AttachmentManager::decryptionPromise(const ChatMessageAttachmentSharedPtr& attachment,
                                     DecryptionProgress progress)
{
    const DecryptionInput input{attachment->localPath, attachment->encryptionKey, attachment->checksum};
    const QString folder = m_decryptedDirectory;
    const QString nameTemplate = decryptedCopyTemplate(folder, attachment->fileName);
    const auto report = progressOnGuiThread(this, std::move(progress));
    QLOG_SUPPO() << "Open attachment, decrypting file of attachment" << attachment->id;
    const QPointer<AttachmentManager> self(this);
    return QtPromise::ThreadPool::run([input, folder, nameTemplate, report] {
               checkChecksum(input);
               if (folder.isEmpty() || !platform::makePrivatePath(folder))
                   throw AttachmentException(CannotCreateTemporaryFileError);
               QTemporaryFile file(nameTemplate);
               file.setAutoRemove(false);
               if (!file.open())
                   throw AttachmentException(CannotCreateTemporaryFileError);
               file.close();
               const QString path = file.fileName();
               QString reason;
               if (core::Crypto::aesDecryptFile(input.encryptedPath, path, input.key, nullptr, &reason,
                                                report) != 0) {
                   // Nothing of a failed decryption stays in the folder.
                   QFile::remove(path);
                   QLOG_ERROR() << "Cannot decrypt attachment:" << reason;
                   throw AttachmentException(DecryptionError);
               }
               QFile::setPermissions(path, OwnerOnly);
               const QFileInfo made(path);
               return DecryptedCopy{path, made.size(), made.lastModified().toSecsSinceEpoch()};
           })
        .then([self, attachment](const DecryptedCopy& copy) {
            // On the GUI thread: the only place the record is written.
            attachment->decryptedPath = copy.path;
            attachment->decryptedSize = static_cast<unsigned int>(copy.size);
            attachment->decryptedModificationDate = static_cast<unsigned int>(copy.modified);
            if (self)
                self->store(attachment);
            return copy.path;
        });
}

QtPromise::QPromise<QString>
AttachmentManager::attachmentFilePathPromise(const ChatMessageAttachmentSharedPtr& attachment,
                                             DecryptionProgress progress)
{
    Q_ASSERT(QThread::currentThread() == thread());
    if (!attachment)
        return QtPromise::QPromise<QString>::reject(errorToString(EncryptedFileMissingError));
    if (!attachment->decryptedPath.isEmpty() && QFileInfo::exists(attachment->decryptedPath)) {
        QLOG_SUPPO() << "Open attachment, using previously decrypted file of attachment" << attachment->id;
        return QtPromise::QPromise<QString>::resolve(attachment->decryptedPath);
    }
    if (isOwnOriginal(attachment)) {
        QLOG_SUPPO() << "Open attachment, using original file of attachment" << attachment->id;
        return QtPromise::QPromise<QString>::resolve(attachment->originalPath);
    }
    if (attachment->localPath.isEmpty() || !QFileInfo::exists(attachment->localPath)) {
        QLOG_ERROR() << "The encrypted attachment file is missing, attachment" << attachment->id;
        return QtPromise::QPromise<QString>::reject(errorToString(EncryptedFileMissingError));
    }
    if (attachment->encryptionMethod != ChatMessageAttachment::clientEncryptionMethod)
        return QtPromise::QPromise<QString>::reject(errorToString(UnsupportedEncryptionMethodError));
    return decryptionPromise(attachment, std::move(progress));
}

AttachmentManager::Error
AttachmentManager::attachmentFilePath(const ChatMessageAttachmentSharedPtr& attachment, QString& path,
                                      bool& justDecrypted)
{
    Q_ASSERT(QThread::currentThread() == thread());
    path.clear();
    justDecrypted = false;
    if (!attachment)
        return EncryptedFileMissingError;
    if (isOwnOriginal(attachment)) {
        QLOG_SUPPO() << "Open attachment, using original file of attachment" << attachment->id;
        path = attachment->originalPath;
        return NoError;
    }
    if (!attachment->decryptedPath.isEmpty() && QFileInfo::exists(attachment->decryptedPath)) {
        QLOG_SUPPO() << "Open attachment, using previously decrypted file of attachment" << attachment->id;
        path = attachment->decryptedPath;
        return NoError;
    }
    if (attachment->localPath.isEmpty() || !QFileInfo::exists(attachment->localPath)) {
        QLOG_ERROR() << "The encrypted attachment file is missing, attachment" << attachment->id;
        return EncryptedFileMissingError;
    }
    if (attachment->encryptionMethod != ChatMessageAttachment::clientEncryptionMethod)
        return UnsupportedEncryptionMethodError;
    // Decrypted on the pool while the window goes on: a large file would
    // otherwise stop it. The wait cannot be cut short (the record is written
    // at its end), so a logout meanwhile waits for it.
    Error result = NoError;
    bool done = false;
    QEventLoop loop;
    decryptionPromise(attachment, {})
        .then([&](const QString& decrypted) {
            path = decrypted;
            justDecrypted = true;
            done = true;
            loop.quit();
        })
        .fail([&](const QString& message) {
            result = errorFromString(message);
            done = true;
            loop.quit();
        })
        .fail([&] {
            result = DecryptionError;
            done = true;
            loop.quit();
        });
    if (!done) {
        NestedLoop nested;
        loop.exec();
    }
    return result;
}

AttachmentManager::Error AttachmentManager::openAttachment(const ChatMessageAttachmentSharedPtr& attachment,
                                                           QString* failure)
{
    // Refused before a plain copy is made of it.
    if (attachment && !refusalReason(attachment->fileName).isEmpty()) {
        QLOG_WARN() << "Not opening attachment" << attachment->id << "which could run as a program";
        return RunnableFileRefused;
    }
    QString path;
    bool justDecrypted = false;
    const Error result = attachmentFilePath(attachment, path, justDecrypted);
    if (!path.isEmpty()) {
        QLOG_SUPPO() << "Attachment to open:" << attachment->id;
        QString refusal;
        QString reason;
        if (!openAttachmentInDefaultApp(path, attachment, justDecrypted, &refusal, &reason)) {
            if (!refusal.isEmpty())
                return RunnableFileRefused;
            if (failure)
                *failure = reason;
            return OpenFailedError;
        }
    }
    return result;
}

QtPromise::QPromise<QString>
AttachmentManager::saveDecryptedCopy(const ChatMessageAttachmentSharedPtr& attachment, const QString& target,
                                     DecryptionProgress progress)
{
    Q_ASSERT(QThread::currentThread() == thread());
    if (!attachment || attachment->localPath.isEmpty() || !QFileInfo::exists(attachment->localPath))
        return QtPromise::QPromise<QString>::reject(errorToString(EncryptedFileMissingError));
    const DecryptionInput input{attachment->localPath, attachment->encryptionKey, attachment->checksum};
    const auto report = progressOnGuiThread(this, std::move(progress));
    const unsigned int id = attachment->id;
    return QtPromise::ThreadPool::run([input, target, report, id] {
        checkChecksum(input);
        // Written beside the chosen file and moved over it when whole: a
        // failure leaves a file already there as it was.
        QString reason;
        if (core::Crypto::aesDecryptFile(input.encryptedPath, target, input.key, nullptr, &reason, report) !=
            0) {
            QLOG_ERROR() << "Cannot decrypt and save attachment" << id << "as chosen:" << reason;
            throw AttachmentException(DecryptionError);
        }
        QLOG_SUPPO() << "Decrypted and saved attachment" << id << "as chosen";
        return target;
    });
}

bool AttachmentManager::openFileInDefaultApp(const QString& path, const QString& fileName, QString* refusal,
                                             QString* failure)
{
    return openInDefaultApp(path, fileName, nullptr, false, refusal, failure);
}

bool AttachmentManager::openAttachmentInDefaultApp(const QString& path,
                                                   const ChatMessageAttachmentSharedPtr& attachment,
                                                   bool watchProcess, QString* refusal, QString* failure)
{
    return openInDefaultApp(path, attachment ? attachment->fileName : QString(), attachment, watchProcess,
                            refusal, failure);
}

QString AttachmentManager::cannotOpenText(const QString& failure)
{
    const QString text = QStringLiteral("The file cannot be opened.");
    return failure.isEmpty() ? text : text + QLatin1Char('\n') + failure;
}

QString AttachmentManager::openFailureText(Error error, const QString& failure)
{
    return error == OpenFailedError ? cannotOpenText(failure) : errorToString(error);
}

bool AttachmentManager::openInDefaultApp(const QString& path, const QString& fileName,
                                         const ChatMessageAttachmentSharedPtr& attachment, bool watchProcess,
                                         QString* refusal, QString* failure)
{
    Q_ASSERT(QThread::currentThread() == thread());
    if (refusal)
        refusal->clear();
    if (failure)
        failure->clear();
    // Every open of a file passes here, whoever asked for it.
    const QString reason = refusalReason(fileName, path);
    if (!reason.isEmpty()) {
        QLOG_WARN() << "Not opening a file which could run as a program, attachment"
                    << (attachment ? attachment->id : 0u);
        if (refusal)
            *refusal = reason;
        return false;
    }
    if (!m_defaultHandler)
        m_defaultHandler = platform::createDefaultHandler();
    platform::DefaultHandler::Viewer viewer;
    QString error;
    switch (m_defaultHandler->startViewer(path, &viewer, &error)) {
    case platform::DefaultHandler::ViewerStart::Started:
        break;
    case platform::DefaultHandler::ViewerStart::NoApplication:
        // The desktop's opener decides, unwatched: its copy stays for the clean-up.
        if (!m_defaultHandler->open(QUrl::fromLocalFile(path), &error)) {
            QLOG_ERROR() << "Cannot hand an attachment to the desktop:" << error;
            if (failure)
                // The reason on a line of its own: a wrapped line would
                // break the opener's name at its hyphen.
                *failure = QStringLiteral("No application is set up for this type of file,\nand %1.").arg(error);
            return false;
        }
        return true;
    case platform::DefaultHandler::ViewerStart::Failed:
        QLOG_ERROR() << "Cannot start the viewer of an attachment:" << error;
        if (failure)
            *failure = error + QLatin1Char('.');
        return false;
    }
    // A viewer that ended at once handed the file to a running instance:
    // nothing tells when that one is done with it.
    if (!watchProcess || !attachment || viewer.startTime == 0)
        return true;
    m_viewers.append({viewer.pid, viewer.startTime, m_viewerClock.elapsed(), path, attachment});
    if (!m_idleTimer) {
        m_idleTimer = new QTimer(this);
        m_idleTimer->setInterval(1000);
        connect(m_idleTimer, &QTimer::timeout, this, &AttachmentManager::onIdle);
    }
    if (!m_idleTimer->isActive())
        m_idleTimer->start();
    return true;
}

void AttachmentManager::onIdle()
{
    const qint64 now = m_viewerClock.elapsed();
    for (auto it = m_viewers.begin(); it != m_viewers.end();) {
        if (platform::isProcessRunning(it->pid, it->startTime)) {
            ++it;
            continue;
        }
        const unsigned int id = it->attachment ? it->attachment->id : 0;
        if (now - it->startedAt >= m_viewerMinimumRunMs) {
            QLOG_SUPPO() << "Process finished, removing the decrypted copy of attachment" << id;
            if (!QFile::remove(it->path))
                QLOG_WARN() << "Cannot remove the decrypted copy of attachment" << id;
        } else {
            // Likely handed over to a viewer already running, which may
            // still show it: left for the clean-up at logout or the next sign-in.
            QLOG_SUPPO() << "The viewer of attachment" << id << "ended at once; its copy stays";
        }
        it = m_viewers.erase(it);
    }
    if (m_viewers.isEmpty())
        m_idleTimer->stop();
}

void AttachmentManager::downloadAgain(const ChatMessageAttachmentSharedPtr& attachment)
{
    Q_ASSERT(QThread::currentThread() == thread());
    if (!attachment)
        return;
    QLOG_SUPPO() << "Downloading attachment" << attachment->id << "again";
    if (!attachment->localPath.isEmpty())
        QFile::remove(attachment->localPath);
    if (!attachment->decryptedPath.isEmpty())
        QFile::remove(attachment->decryptedPath);
    attachment->status = ChatMessageAttachment::DownloadFailed;
    attachment->localPath.clear();
    attachment->decryptedPath.clear();
    attachment->decryptedSize = 0;
    attachment->decryptedModificationDate = 0;
    store(attachment);
    downloadAttachment(attachment);
}

void AttachmentManager::setDefaultHandler(std::unique_ptr<platform::DefaultHandler> handler)
{
    m_defaultHandler = std::move(handler);
}

platform::DefaultHandler* AttachmentManager::defaultHandler()
{
    if (!m_defaultHandler)
        m_defaultHandler = platform::createDefaultHandler();
    return m_defaultHandler.get();
}

} // namespace core::connect
