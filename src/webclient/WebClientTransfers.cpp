// Downloads into files, progress, cancellation and the time-out watch.
#include "webclient/WebClient.h"

#include "qslog/QsLog.h"
#include "service/BaseRestClient.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThread>
#include <QTimer>

namespace {

// A JSON error in place of a file is small; anything past this is not kept.
constexpr int MaxErrorBodyBytes = 1024 * 1024;

// Whether the reply brought the whole file: no network error, not abandoned
// and a 2xx status (a redirect that was not followed brings nothing).
bool broughtWholeBody(QNetworkReply* reply)
{
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    return reply->error() == QNetworkReply::NoError && !WebClient::hasReplyTimedOut(reply) && status >= 200 &&
           status <= 299;
}

} // namespace

// --- the destination file of a download ---

bool WebClient::UserData::openDestFile(const QString& name)
{
    noDestFile = false;
    destFile.setFileName(name);
    // The bytes go to a new file beside the destination, which takes its
    // place only once the whole download is good (finishDestFile).
    if (!destFile.open(QIODevice::WriteOnly)) {
        destFileError = QStringLiteral("Could not open file for writing: ") + name + QStringLiteral(": ") +
                        destFile.errorString();
        return false;
    }
    // Attachments are the user's data: readable by the user only.
    destFile.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return true;
}

void WebClient::UserData::expectMd5(const QString& hex)
{
    expectedMd5 = hex.toLower();
    if (!md5)
        md5 = std::make_unique<QCryptographicHash>(QCryptographicHash::Md5);
}

bool WebClient::UserData::finishDestFile(bool replyComplete)
{
    if (noDestFile || destFileCommitted)
        return destFileCommitted;
    if (!destFile.isOpen()) {
        if (destFileError.isEmpty())
            destFileError = QStringLiteral("Could not open file for writing: ") + destFile.fileName();
        return false;
    }
    QString reason;
    if (!destFileError.isEmpty())
        reason = destFileError;
    else if (!replyComplete)
        reason = QStringLiteral("The download did not complete");
    else if (jsonErrorInsteadOfFile)
        reason = QStringLiteral("The server answered with an error instead of the file");
    else if (!expectedMd5.isEmpty() && md5 && QString::fromLatin1(md5->result().toHex()) != expectedMd5)
        reason = QStringLiteral("MD5 mismatch: expected %1, received %2")
                     .arg(expectedMd5, QString::fromLatin1(md5->result().toHex()));
    if (!reason.isEmpty()) {
        // Nothing of a failed download reaches the destination, and a file
        // already there stays as it was.
        destFile.cancelWriting();
        destFile.commit();
        destFileError = reason;
        return false;
    }
    if (!destFile.commit()) {
        destFileError = QStringLiteral("Could not save ") + destFile.fileName() + QStringLiteral(": ") +
                        destFile.errorString();
        return false;
    }
    destFileCommitted = true;
    return true;
}

// --- streaming and progress ---

void WebClient::connectDownloadRelatedSignals(QNetworkReply* reply)
{
    connect(reply, &QNetworkReply::readyRead, this, &WebClient::onReadyRead);
    connect(reply, &QNetworkReply::downloadProgress, this, &WebClient::onDownloadProgress);
    connect(reply, &QNetworkReply::metaDataChanged, this, &WebClient::onReplyMetaDataChanged);
}

void WebClient::connectUploadRelatedSignals(QNetworkReply* reply)
{
    connect(reply, &QNetworkReply::uploadProgress, this, &WebClient::onUploadProgress);
}

WebClient::UserData* WebClient::userDataOf(QNetworkReply* reply) const
{
    std::lock_guard<std::mutex> lock(m_userDataMutex);
    return m_userData.value(reply);
}

void WebClient::onReadyRead()
{
    auto* reply = qobject_cast<QNetworkReply*>(sender());
    if (!reply)
        return;
    UserData* record = userDataOf(reply);
    if (!record || record->noDestFile || reply->bytesAvailable() <= 0)
        return;
    if (record->jsonErrorInsteadOfFile) {
        // The server's error is read by the handler; it never becomes the file.
        const QByteArray chunk = reply->readAll();
        record->errorBody += chunk.left(qMax(0, MaxErrorBodyBytes - record->errorBody.size()));
        return;
    }
    if (!record->destFile.isOpen() || !record->destFileError.isEmpty()) {
        // Nowhere to put the bytes: stop the transfer instead of holding them.
        reply->readAll();
        if (record->downloadAbandoned)
            return;
        record->downloadAbandoned = true;
        if (record->destFileError.isEmpty())
            record->destFileError =
                QStringLiteral("Could not open file for writing: ") + record->destFile.fileName();
        QLOG_ERROR() << "Abandoning download:" << record->destFileError;
        reply->abort(); // finishes the reply at once; the record may be gone after this
        return;
    }
    const QByteArray chunk = reply->readAll();
    if (record->md5)
        record->md5->addData(chunk);
    const qint64 written = record->destFile.write(chunk);
    if (written > 0)
        record->bytesWritten += written;
    if (written != chunk.size()) {
        record->destFileError = QStringLiteral("Could not write to ") + record->destFile.fileName() +
                                QStringLiteral(": ") + record->destFile.errorString();
        record->downloadAbandoned = true;
        QLOG_ERROR() << "Abandoning download:" << record->destFileError;
        reply->abort();
        return;
    }
    // Qt reports a download's progress at most every 100 ms: the bytes that
    // came just before a stall would never be told. What was written is, and
    // it keeps the request alive as any byte does.
    m_timeoutWatch->touch(reply);
    reportDownloadProgress(record, record->bytesWritten,
                           record->expectedSize > 0 ? record->expectedSize : -1);
}

void WebClient::onReplyMetaDataChanged()
{
    auto* reply = qobject_cast<QNetworkReply*>(sender());
    if (!reply)
        return;
    UserData* record = userDataOf(reply);
    if (!record)
        return;
    bool hasLength = false;
    const qint64 length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&hasLength);
    if (hasLength)
        record->expectedSize = length;
    if (record->noDestFile)
        return;
    const QString contentType = QString::fromLatin1(reply->rawHeader("Content-Type"));
    const QString mimeType = contentType.section(QLatin1Char(';'), 0, 0).trimmed();
    if (mimeType.compare(QLatin1String("application/json"), Qt::CaseInsensitive) == 0 &&
        reply->rawHeader("Content-Disposition").isEmpty()) {
        QLOG_ERROR()
            << "Detected JSON Content-Type for a download request. Assuming kivo webserver error response "
               "instead of file data";
        record->jsonErrorInsteadOfFile = true;
    }
}

void WebClient::onDownloadProgress(qlonglong bytesReceived, qlonglong bytesTotal)
{
    auto* reply = qobject_cast<QNetworkReply*>(sender());
    if (!reply)
        return;
    UserData* record = userDataOf(reply);
    if (!record || !record->destFile.isOpen())
        return;
    if (bytesTotal == -1 && record->expectedSize > 0)
        bytesTotal = record->expectedSize;
    reportDownloadProgress(record, bytesReceived, bytesTotal);
}

void WebClient::reportDownloadProgress(UserData* record, qlonglong bytesReceived, qlonglong bytesTotal)
{
    // Reported from the reads and from Qt's own reports: never a step back.
    if (bytesReceived < record->reportedBytes)
        return;
    record->reportedBytes = bytesReceived;
    switch (record->requestType) {
    case GetFile:
        emit attachmentProgress(bytesReceived, bytesTotal, record->id);
        break;
    case DownloadUrl:
        emit downloadUrlProgress(bytesReceived, bytesTotal, record->id);
        break;
    case KxKivoServer:
        if (!record->downloadUuid.isEmpty())
            emit fileDownloadProgress(record->downloadUuid, bytesReceived, bytesTotal);
        break;
    default:
        break;
    }
}

void WebClient::onUploadProgress(qlonglong bytesSent, qlonglong bytesTotal)
{
    auto* reply = qobject_cast<QNetworkReply*>(sender());
    if (!reply)
        return;
    if (UserData* record = userDataOf(reply))
        emit attachmentProgress(bytesSent, bytesTotal, record->id);
}

void WebClient::onReplyDownloadOrUploadProgress(qlonglong, qlonglong)
{
    auto* reply = qobject_cast<QNetworkReply*>(sender());
    if (!reply)
        return;
    m_timeoutWatch->touch(reply);
}

// --- cancellation and time-outs ---

bool WebClient::cancelAttachment(int sequenceNumber)
{
    Q_ASSERT(QThread::currentThread() == thread());
    if (sequenceNumber <= 0)
        return false;
    QNetworkReply* reply = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_userDataMutex);
        for (auto it = m_userData.constBegin(); it != m_userData.constEnd(); ++it) {
            if (it.value()->sequenceNumber == sequenceNumber) {
                reply = it.key();
                break;
            }
        }
    }
    if (!reply)
        return false;
    // Outside the lock: the abort finishes the reply at once, through the dispatch.
    reply->abort();
    return true;
}

void WebClient::setRequestTimeout(int limitMs, int checkIntervalMs)
{
    m_timeoutWatch->setLimit(limitMs, checkIntervalMs);
}

void WebClient::setActivityClock(ActivityClock clock)
{
    m_timeoutWatch->setClock(std::move(clock));
}

// Its error and data must not reach this client any more; the access
// manager's finished signal still brings it to the dispatch.
void WebClient::expireReply(QNetworkReply* reply)
{
    disconnect(reply, nullptr, this, nullptr);
    reply->abort();
}

void WebClient::onReplyError(QNetworkReply::NetworkError code)
{
    auto* reply = qobject_cast<QNetworkReply*>(sender());
    if (!reply)
        return;
    const int httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    QLOG_ERROR() << "Error for id:" << reply->property(BaseRestClient::RequestIdProperty).toUInt()
                 << "path:" << reply->url().path() << "HTTP status:" << httpStatus
                 << "network error:" << BaseRestClient::networkErrorName(code) << reply->errorString();
    // The key itself is a credential and never goes into a log.
    if (httpStatus == 401)
        QLOG_SUPPO() << "The server refused the credentials of the request"
                     << (m_apiKey.isEmpty() ? "(no API key was sent)" : "(an API key was sent)");
}

void WebClient::finishDownload(QNetworkReply* reply, UserData* record, QString* body)
{
    if (record->uploadFile) {
        record->uploadFile->flush();
        record->uploadFile->close();
    }
    if (record->noDestFile) {
        if (reply->isOpen())
            *body = QString::fromUtf8(reply->readAll());
        return;
    }
    // Whatever is left of a download has been streamed already or is not wanted.
    if (reply->isOpen() && record->destFile.isOpen() && !record->jsonErrorInsteadOfFile &&
        record->destFileError.isEmpty() && reply->bytesAvailable() > 0) {
        const QByteArray rest = reply->readAll();
        if (record->md5)
            record->md5->addData(rest);
        const qint64 written = record->destFile.write(rest);
        if (written > 0)
            record->bytesWritten += written;
        if (written != rest.size())
            record->destFileError = QStringLiteral("Could not write to ") + record->destFile.fileName();
    } else if (reply->isOpen() && record->jsonErrorInsteadOfFile) {
        record->errorBody += reply->readAll().left(qMax(0, MaxErrorBodyBytes - record->errorBody.size()));
    }
    if (!record->finishDestFile(broughtWholeBody(reply)) && !record->destFileError.isEmpty())
        QLOG_ERROR() << "Download not saved:" << record->destFileError;
    // A JSON error in place of the file is what the handler checks.
    *body = QString::fromUtf8(record->errorBody);
}
