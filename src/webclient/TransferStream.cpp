#include "webclient/TransferStream.h"

#include "qslog/QsLog.h"
#include "service/ReplyGuard.h"

#include <QFile>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace {

// A JSON error in place of a file is small; anything past this is not kept.
constexpr int MaxErrorBodyBytes = 1024 * 1024;

// Whether the reply brought the whole file: no network error, not abandoned
// and a 2xx status (a redirect that was not followed brings nothing).
bool broughtWholeBody(QNetworkReply* reply, bool timedOut)
{
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    return reply->error() == QNetworkReply::NoError && !timedOut && status >= 200 && status <= 299;
}

} // namespace

TransferStream::TransferStream() = default;

// A download still open when its record goes is discarded by its QSaveFile.
TransferStream::~TransferStream() = default;

bool TransferStream::openDestination(const QString& name)
{
    m_download = true;
    m_destFile.setFileName(name);
    // The bytes go to a new file beside the destination, which takes its
    // place only once the whole download is good (commit).
    if (!m_destFile.open(QIODevice::WriteOnly)) {
        m_error = QStringLiteral("Could not open file for writing: ") + name + QStringLiteral(": ") +
                  m_destFile.errorString();
        return false;
    }
    // Attachments are the user's data: readable by the user only.
    m_destFile.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return true;
}

void TransferStream::computeMd5()
{
    if (!m_md5)
        m_md5 = std::make_unique<QCryptographicHash>(QCryptographicHash::Md5);
}

void TransferStream::expectMd5(const QString& hex)
{
    m_expectedMd5 = hex.toLower();
    computeMd5();
}

QString TransferStream::md5() const
{
    return m_md5 ? QString::fromLatin1(m_md5->result().toHex()) : QString();
}

void TransferStream::readHeaders(QNetworkReply* reply)
{
    bool hasLength = false;
    const qint64 length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&hasLength);
    if (hasLength)
        m_expectedSize = length;
    if (!m_download)
        return;
    const QString contentType = QString::fromLatin1(reply->rawHeader("Content-Type"));
    const QString mimeType = contentType.section(QLatin1Char(';'), 0, 0).trimmed();
    if (mimeType.compare(QLatin1String("application/json"), Qt::CaseInsensitive) == 0 &&
        reply->rawHeader("Content-Disposition").isEmpty()) {
        QLOG_ERROR()
            << "Detected JSON Content-Type for a download request. Assuming kivo webserver error response "
               "instead of file data";
        m_errorInsteadOfFile = true;
    }
}

TransferStream::Read TransferStream::read(QNetworkReply* reply)
{
    if (!m_download || reply->bytesAvailable() <= 0)
        return Read::Nothing;
    if (m_errorInsteadOfFile) {
        // The server's error is read by the handler; it never becomes the file.
        keepErrorBody(reply->readAll());
        return Read::Nothing;
    }
    if (!m_destFile.isOpen() || !m_error.isEmpty()) {
        // Nowhere to put the bytes: stop the transfer instead of holding them.
        reply->readAll();
        if (m_abandoned)
            return Read::Nothing;
        m_abandoned = true;
        if (m_error.isEmpty())
            m_error = QStringLiteral("Could not open file for writing: ") + m_destFile.fileName();
        QLOG_ERROR() << "Abandoning download:" << m_error;
        return Read::Abandon;
    }
    // Counted on what came, whatever the reply claimed its length to be.
    const ReplyLimits limits = ReplyGuard::limitsOf(reply);
    if (m_bytesWritten + reply->bytesAvailable() > limits.maxBodyBytes) {
        reply->readAll();
        m_abandoned = true;
        m_error = QStringLiteral("The download is larger than the %1 bytes a %2 may be")
                      .arg(limits.maxBodyBytes)
                      .arg(QLatin1String(ReplyLimits::kindName(limits.kind)));
        QLOG_ERROR() << "Abandoning download:" << m_error;
        return Read::Refuse;
    }
    if (!write(reply->readAll())) {
        m_abandoned = true;
        QLOG_ERROR() << "Abandoning download:" << m_error;
        return Read::Abandon;
    }
    return Read::Written;
}

bool TransferStream::advanceProgress(qint64 bytes)
{
    if (bytes < m_reportedBytes)
        return false;
    m_reportedBytes = bytes;
    return true;
}

QString TransferStream::finish(QNetworkReply* reply, bool timedOut)
{
    if (m_uploadFile) {
        m_uploadFile->flush();
        m_uploadFile->close();
    }
    if (!m_download)
        return reply->isOpen() ? QString::fromUtf8(reply->readAll()) : QString();
    // Whatever is left of a download has been streamed already or is not wanted.
    if (reply->isOpen() && m_destFile.isOpen() && !m_errorInsteadOfFile && m_error.isEmpty() &&
        reply->bytesAvailable() > 0) {
        if (m_bytesWritten + reply->bytesAvailable() > ReplyGuard::limitsOf(reply).maxBodyBytes)
            m_error = QStringLiteral("The download is larger than it may be");
        else if (!write(reply->readAll()))
            m_error = QStringLiteral("Could not write to ") + m_destFile.fileName();
    } else if (reply->isOpen() && m_errorInsteadOfFile) {
        keepErrorBody(reply->readAll());
    }
    if (!commit(broughtWholeBody(reply, timedOut)) && !m_error.isEmpty())
        QLOG_ERROR() << "Download not saved:" << m_error;
    // A JSON error in place of the file is what the handler checks.
    return QString::fromUtf8(m_errorBody);
}

bool TransferStream::write(const QByteArray& bytes)
{
    if (m_md5)
        m_md5->addData(bytes);
    const qint64 written = m_destFile.write(bytes);
    if (written > 0)
        m_bytesWritten += written;
    if (written == bytes.size())
        return true;
    m_error = QStringLiteral("Could not write to ") + m_destFile.fileName() + QStringLiteral(": ") +
              m_destFile.errorString();
    return false;
}

void TransferStream::keepErrorBody(const QByteArray& bytes)
{
    m_errorBody += bytes.left(qMax(0, MaxErrorBodyBytes - m_errorBody.size()));
}

bool TransferStream::commit(bool replyComplete)
{
    if (!m_download || m_committed)
        return m_committed;
    if (!m_destFile.isOpen()) {
        if (m_error.isEmpty())
            m_error = QStringLiteral("Could not open file for writing: ") + m_destFile.fileName();
        return false;
    }
    QString reason;
    if (!m_error.isEmpty())
        reason = m_error;
    else if (!replyComplete)
        reason = QStringLiteral("The download did not complete");
    else if (m_errorInsteadOfFile)
        reason = QStringLiteral("The server answered with an error instead of the file");
    else if (!m_expectedMd5.isEmpty() && m_md5 && md5() != m_expectedMd5)
        reason = QStringLiteral("MD5 mismatch: expected %1, received %2").arg(m_expectedMd5, md5());
    if (!reason.isEmpty()) {
        // Nothing of a failed download reaches the destination, and a file
        // already there stays as it was.
        m_destFile.cancelWriting();
        m_destFile.commit();
        m_error = reason;
        return false;
    }
    if (!m_destFile.commit()) {
        m_error = QStringLiteral("Could not save ") + m_destFile.fileName() + QStringLiteral(": ") +
                  m_destFile.errorString();
        return false;
    }
    m_committed = true;
    return true;
}
