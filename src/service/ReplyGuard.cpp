#include "service/ReplyGuard.h"

#include "qslog/QsLog.h"

#include <QByteArray>
#include <QEvent>
#include <QList>
#include <QMetaMethod>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPair>
#include <QPointer>

#include <QtCore/private/qobject_p.h>

namespace {

constexpr std::int64_t MiB = 1024 * 1024;
// A service reply carries about a dozen headers: these leave room for
// any proxy on the way, and stop a reply that is all headers.
constexpr int HeaderLines = 100;
constexpr int HeaderBytes = 64 * 1024;
// A download is read as it comes: the network thread holds this much for
// the writer and waits for it.
constexpr std::int64_t DownloadReadBuffer = 256 * 1024;
constexpr int Minute = 60 * 1000;

// The queued call by which Qt hands a reply's headers from its network thread
// to the reply: the only point before Qt takes them in on the reply's thread.
bool isHeaderHandOver(QObject* reply, QEvent* event)
{
    if (event->type() != QEvent::MetaCall)
        return false;
    auto* call = dynamic_cast<QMetaCallEvent*>(event);
    if (!call || call->id() < 0 || call->id() >= reply->metaObject()->methodCount())
        return false;
    return reply->metaObject()->method(call->id()).name() == "replyDownloadMetaData";
}

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

} // namespace

// --- limits ---

ReplyLimits ReplyLimits::forKind(Kind kind, std::int64_t announcedBytes)
{
    ReplyLimits limits;
    limits.kind = kind;
    limits.maxHeaders = HeaderLines;
    limits.maxHeaderBytes = HeaderBytes;
    limits.readBufferBytes = DownloadReadBuffer;
    switch (kind) {
    case Json:
    case Upload:
        // The largest answer of the service, a page of patients with their
        // photos, is refused by its own reader past 4 MiB of content; every
        // other (a page of contacts, a user's configuration) is far below.
        limits.maxBodyBytes = 8 * MiB;
        // Nobody reads a JSON reply before it is whole: the buffer holds all
        // of it, and one byte more shows it too long.
        limits.readBufferBytes = limits.maxBodyBytes + 1;
        limits.maxTotalMs = kind == Json ? 2 * Minute : 30 * Minute;
        break;
    case Attachment:
    case Archive: {
        std::int64_t file = SendLimitBytes;
        if (kind == Attachment && announcedBytes > 0)
            file = qMin(announcedBytes, SendLimitBytes);
        limits.maxBodyBytes = file + FileOverheadBytes;
        limits.maxTotalMs = 15 * Minute;
        break;
    }
    case Avatar:
        limits.maxBodyBytes = 8 * MiB;
        limits.maxTotalMs = 5 * Minute;
        break;
    case Update:
        // Held to the size the offer announced, when it announced one.
        limits.maxBodyBytes = announcedBytes > 0 ? qMin(announcedBytes + FileOverheadBytes, 512 * MiB) : 512 * MiB;
        limits.maxTotalMs = 60 * Minute;
        break;
    }
    return limits;
}

const char* ReplyLimits::kindName(Kind kind)
{
    switch (kind) {
    case Json:
        return "JSON call";
    case Upload:
        return "upload";
    case Attachment:
        return "attachment";
    case Archive:
        return "archive file";
    case Avatar:
        return "avatar";
    case Update:
        return "update";
    }
    return "request";
}

// --- the guard ---

ReplyGuard::ReplyGuard(QNetworkReply* reply)
    : QObject(reply), m_reply(reply), m_limits(ReplyLimits::forKind(ReplyLimits::Json))
{
    reply->installEventFilter(this);
    // Connected before anyone else's: the bytes are counted before a reader takes them.
    connect(reply, &QNetworkReply::readyRead, this, &ReplyGuard::onReadyRead);
    connect(reply, &QNetworkReply::downloadProgress, this, &ReplyGuard::onDownloadProgress);
}

void ReplyGuard::prepare(QNetworkRequest& request)
{
    // Without this header Qt asks for gzip and deflate and inflates the body
    // itself, with no bound on what a few bytes become.
    request.setRawHeader("Accept-Encoding", "identity");
    // No cookie goes out and none is kept, whatever jar the manager has.
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
}

void ReplyGuard::attach(QNetworkReply* reply)
{
    if (reply && !of(reply))
        new ReplyGuard(reply);
}

ReplyGuard* ReplyGuard::of(QNetworkReply* reply)
{
    return reply ? reply->findChild<ReplyGuard*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

void ReplyGuard::setLimits(QNetworkReply* reply, const ReplyLimits& limits)
{
    if (ReplyGuard* guard = of(reply))
        guard->m_limits = limits;
}

ReplyLimits ReplyGuard::limitsOf(QNetworkReply* reply)
{
    const ReplyGuard* guard = of(reply);
    return guard ? guard->m_limits : ReplyLimits::forKind(ReplyLimits::Json);
}

QString ReplyGuard::refusalOf(QNetworkReply* reply)
{
    const ReplyGuard* guard = of(reply);
    return guard ? guard->m_refusal : QString();
}

void ReplyGuard::refuse(QNetworkReply* reply, const QString& why)
{
    ReplyGuard* guard = of(reply);
    if (!guard || !guard->m_refusal.isEmpty() || reply->isFinished())
        return;
    guard->m_refusal = why;
    QLOG_ERROR() << "Reply of" << ReplyLimits::kindName(guard->m_limits.kind) << reply->url().path()
                 << "refused:" << why;
    // Finishes the reply at once, through its manager's signal.
    reply->abort();
}

bool ReplyGuard::exceedsBody(QNetworkReply* reply, std::int64_t delivered)
{
    const ReplyLimits limits = limitsOf(reply);
    if (delivered <= limits.maxBodyBytes)
        return false;
    refuse(reply, QStringLiteral("the reply is larger than the %1 bytes a %2 may be")
                      .arg(limits.maxBodyBytes)
                      .arg(QLatin1String(ReplyLimits::kindName(limits.kind))));
    return true;
}

QString ReplyGuard::checkHeaders(const void* headerList) const
{
    const HeaderList& headers = *static_cast<const HeaderList*>(headerList);
    if (headers.size() > m_limits.maxHeaders)
        return QStringLiteral("%1 header lines, more than %2").arg(headers.size()).arg(m_limits.maxHeaders);
    qint64 bytes = 0;
    for (const QPair<QByteArray, QByteArray>& header : headers) {
        bytes += header.first.size() + header.second.size() + 4;
        if (bytes > m_limits.maxHeaderBytes)
            return QStringLiteral("headers of more than %1 bytes").arg(m_limits.maxHeaderBytes);
    }
    for (const QPair<QByteArray, QByteArray>& header : headers) {
        if (header.first.compare("Content-Encoding", Qt::CaseInsensitive) != 0)
            continue;
        const QByteArray coding = header.second.trimmed().toLower();
        // Asked for identity: anything else is a body Qt would hand over
        // still encoded, or a server that ignores what it was asked.
        if (!coding.isEmpty() && coding != "identity")
            return QStringLiteral("an encoded body (Content-Encoding: %1)").arg(QString::fromLatin1(coding.left(40)));
    }
    return QString();
}

bool ReplyGuard::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_reply || !isHeaderHandOver(m_reply, event))
        return false;
    if (!m_refusal.isEmpty())
        return true;
    auto* call = static_cast<QMetaCallEvent*>(event);
    const QString refusal = checkHeaders(call->args()[1]);
    if (refusal.isEmpty()) {
        // Set now that Qt's network thread has the reply to apply it to.
        m_reply->setReadBufferSize(m_limits.readBufferBytes);
        return false;
    }
    // The headers never reach the reply: it ends refused, as if aborted.
    refuse(m_reply, refusal);
    return true;
}

void ReplyGuard::onReadyRead()
{
    // What a reader has not taken yet; a reply nobody reads before it ends
    // (a JSON call) is counted whole here.
    exceedsBody(m_reply, m_reply->bytesAvailable());
}

void ReplyGuard::onDownloadProgress(qint64 received, qint64)
{
    exceedsBody(m_reply, received);
}
