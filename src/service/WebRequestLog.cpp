/*
 * Issues request ids, counts sent requests, remembers which log row belongs to which request, and
 * renders requests and replies as log text. The id and the count are atomics and the row table
 * sits behind its own mutex. The texts differ in how much they hide: requestText() and
 * responseText() mask header values only and leave the body as given, masked() passes the whole
 * text through the masking rules, and withoutBody() keeps a masked head and states only the length
 * of the body.
 */
#include "service/WebRequestLog.h"

#include "duvoz/duvoz/log/web/KxWebLogMasking.h"

#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <atomic>
#include <deque>
#include <mutex>
#include <unordered_map>

namespace {

std::atomic<unsigned> s_lastRequestId{0};
std::atomic<quint64> s_sentRequestCount{0};

constexpr std::size_t MaxRememberedRows = 4096;

struct Rows
{
    std::mutex mutex;
    std::unordered_map<unsigned, int> rowIds;
    std::deque<unsigned> order;
};

Rows& rows()
{
    static Rows instance;
    return instance;
}

const QString maskedText = QString::fromLatin1(kx::WebLogMasking::MaskedText);

QString headerLine(const QByteArray& name, const QByteArray& value)
{
    return QString::fromUtf8(name) + QStringLiteral(": ") + WebRequestLog::headerValueForLog(name, value) +
           QLatin1Char('\n');
}

} // namespace

unsigned WebRequestLog::nextRequestId()
{
    // fetch_add returns the value before the addition, hence the + 1: the first caller gets 1.
    // Relaxed order is enough, since the counter guards no other data.
    return s_lastRequestId.fetch_add(1, std::memory_order_relaxed) + 1;
}

void WebRequestLog::countSentRequest()
{
    s_sentRequestCount.fetch_add(1, std::memory_order_relaxed);
}

quint64 WebRequestLog::sentRequestCount()
{
    return s_sentRequestCount.load(std::memory_order_relaxed);
}

void WebRequestLog::rememberRow(unsigned requestId, int rowId)
{
    Rows& r = rows();
    std::lock_guard<std::mutex> lock(r.mutex);
    // emplace keeps an existing entry, so a repeated id keeps its first row and enters the
    // eviction order once.
    if (r.rowIds.emplace(requestId, rowId).second)
        r.order.push_back(requestId);
    // Oldest first: the 4097th id pushes out the first one remembered, and rowId() then answers 0
    // for it. Map and queue shrink together, or the map would grow without bound.
    while (r.order.size() > MaxRememberedRows) {
        r.rowIds.erase(r.order.front());
        r.order.pop_front();
    }
}

int WebRequestLog::rowId(unsigned requestId)
{
    Rows& r = rows();
    std::lock_guard<std::mutex> lock(r.mutex);
    const auto found = r.rowIds.find(requestId);
    return found == r.rowIds.end() ? 0 : found->second;
}

QString WebRequestLog::headerValueForLog(const QByteArray& name, const QByteArray& value)
{
    if (!kx::WebLogMasking::isSecretHeader(name.toStdString()))
        return QString::fromUtf8(value);
    // Cookies have no scheme: their first pair would pass for one.
    const QByteArray lower = name.toLower();
    // For a secret header that is no cookie, "Basic abc" gives blank = 5, and "Basic" stays in
    // front of the mask. No blank (-1) or a leading one (0) means no scheme, so the whole value is
    // masked.
    const int blank = value.indexOf(' ');
    if (lower == "cookie" || lower == "set-cookie" || blank <= 0)
        return maskedText;
    return QString::fromUtf8(value.left(blank)) + QLatin1Char(' ') + maskedText;
}

QString WebRequestLog::requestText(const QNetworkRequest& request, const QString& methodText,
                                   const QString& body, QNetworkAccessManager* manager)
{
    QString text = methodText + QLatin1Char(' ') + request.url().toString() + QStringLiteral(" HTTP/1.1\n");
    for (const QByteArray& name : request.rawHeaderList())
        text += headerLine(name, request.rawHeader(name));
    if (manager && manager->cookieJar()) {
        const QList<QNetworkCookie> cookies = manager->cookieJar()->cookiesForUrl(request.url());
        if (!cookies.isEmpty()) {
            QByteArray pairs;
            for (const QNetworkCookie& cookie : cookies)
                pairs += (pairs.isEmpty() ? "" : "; ") + cookie.toRawForm(QNetworkCookie::NameAndValueOnly);
            text += headerLine("Cookie", pairs);
        }
    }
    text += QLatin1Char('\n');
    text += body;
    return text;
}

QString WebRequestLog::responseText(QNetworkReply* reply, const QString& body)
{
    QString text;
    for (const QNetworkReply::RawHeaderPair& header : reply->rawHeaderPairs())
        text += headerLine(header.first, header.second);
    text += QLatin1Char('\n');
    text += body;
    return text;
}

QString WebRequestLog::masked(const QString& text)
{
    return QString::fromStdString(kx::WebLogMasking::mask(text.toStdString()));
}

QString WebRequestLog::withoutBody(const QString& text)
{
    // The head ends at the first empty line; a reply may have no header at
    // all, and text without an empty line is taken as all body.
    int headLength = 0;
    int bodyStart = 0;
    if (text.startsWith(QLatin1Char('\n'))) {
        bodyStart = 1;
    } else {
        const int blank = text.indexOf(QStringLiteral("\n\n"));
        if (blank >= 0) {
            // The head keeps the newline of its last line: "A: b\n\nxyz" has blank = 4, so the
            // head is 5 characters, the body starts at 6 and its length is 3.
            headLength = blank + 1;
            bodyStart = blank + 2;
        }
    }
    QString head = masked(text.left(headLength));
    const int bodyLength = text.size() - bodyStart;
    if (bodyLength > 0)
        head += QStringLiteral("(a body of %1 characters, kept out of this log)").arg(bodyLength);
    return head;
}
