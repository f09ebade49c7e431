#pragma once

#include <QByteArray>
#include <QString>

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;

// The state and texts behind the web request log of BaseRestClient: the one
// source of request ids, the web_log rows that belong to them, and the
// request and response texts with every credential header masked. Safe to
// use from any thread.
class WebRequestLog
{
public:
    WebRequestLog() = delete;

    // 1, 2, 3 ... for the whole process, never repeated.
    static unsigned nextRequestId();
    static void countSentRequest();
    static quint64 sentRequestCount();

    // The web_log row written for a request while the log database was open.
    // Rows are kept for the most recent requests only, far more than can be
    // in flight at once.
    static void rememberRow(unsigned requestId, int rowId);
    static int rowId(unsigned requestId); // 0 when there is none

    // "METHOD url HTTP/1.1", the request's headers, its cookies, an empty
    // line and the body.
    static QString requestText(const QNetworkRequest& request, const QString& methodText, const QString& body,
                               QNetworkAccessManager* manager);
    // The reply's headers, an empty line and the body.
    static QString responseText(QNetworkReply* reply, const QString& body);
    // A credential header's value is masked, keeping an authentication scheme
    // such as "Basic"; any other header's value is shown as it is.
    static QString headerValueForLog(const QByteArray& name, const QByteArray& value);
    // The text with every secret of a web request or reply masked, as kept in web_log.
    static QString masked(const QString& text);
    // A request or reply text as the plain-text support log may keep it: the
    // lines before the first empty one, masked, and the body only as its
    // length. Bodies carry patient searches, records and message texts,
    // which only the encrypted log database may keep.
    static QString withoutBody(const QString& text);
};
