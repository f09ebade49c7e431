// Transfers' signals handed to their streams, progress, cancellation and the time-out watch.
#include "webclient/WebClient.h"

#include "qslog/QsLog.h"
#include "service/BaseRestClient.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThread>
#include <QTimer>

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
    if (!record)
        return;
    switch (record->transfer.read(reply)) {
    case TransferStream::Read::Nothing:
        return;
    case TransferStream::Read::Abandon:
        reply->abort(); // finishes the reply at once; the record may be gone after this
        return;
    case TransferStream::Read::Refuse:
        ReplyGuard::refuse(reply, record->transfer.error()); // ends it at once, as the abort does
        return;
    case TransferStream::Read::Written:
        break;
    }
    // Qt reports a download's progress at most every 100 ms: the bytes that
    // came just before a stall would never be told. What was written is, and
    // it keeps the request alive as any byte does.
    m_timeoutWatch->touch(reply);
    const qint64 expectedSize = record->transfer.expectedSize();
    reportDownloadProgress(record, record->transfer.bytesWritten(), expectedSize > 0 ? expectedSize : -1);
}

void WebClient::onReplyMetaDataChanged()
{
    auto* reply = qobject_cast<QNetworkReply*>(sender());
    if (!reply)
        return;
    if (UserData* record = userDataOf(reply))
        record->transfer.readHeaders(reply);
}

void WebClient::onDownloadProgress(qlonglong bytesReceived, qlonglong bytesTotal)
{
    auto* reply = qobject_cast<QNetworkReply*>(sender());
    if (!reply)
        return;
    UserData* record = userDataOf(reply);
    if (!record || !record->transfer.isWriting())
        return;
    if (bytesTotal == -1 && record->transfer.expectedSize() > 0)
        bytesTotal = record->transfer.expectedSize();
    reportDownloadProgress(record, bytesReceived, bytesTotal);
}

void WebClient::reportDownloadProgress(UserData* record, qlonglong bytesReceived, qlonglong bytesTotal)
{
    if (!record->transfer.advanceProgress(bytesReceived))
        return;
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
