/*
 * Turns the address of a clicked page link into a kind and up to two string arguments. The address
 * is compared as text with the page's own prefixes first, and what follows the prefix supplies the
 * arguments; only an address that matches none of them is judged by its scheme. An own link with
 * malformed arguments keeps the kind None, while an unwanted address becomes Refused, so a caller
 * can tell them apart.
 */
#include "ui/mainwindow/chat/ChatPageLink.h"

#include "ui/mainwindow/chat/ChatPageHtml.h"

#include <QRegularExpression>
#include <QStringList>

ChatPageLink ChatPageLink::parse(const QUrl& url)
{
    using namespace ChatPageHtml;
    ChatPageLink link;
    const QString s = url.toString();
    const auto rest = [&s](const QString& prefix) { return s.mid(prefix.size()); };
    if (s.startsWith(ATTACHMENT_PROTOCOL)) {
        // Greedy: the id is what follows the last slash.
        static const QRegularExpression parts(QStringLiteral("^(.+)/(.+)$"));
        // A rest of "a/b/7" gives "a/b" and "7". Without a slash, or with nothing before or after
        // its only one, there is no match and the kind stays None.
        const QRegularExpressionMatch m = parts.match(rest(ATTACHMENT_PROTOCOL));
        if (m.hasMatch()) {
            link.kind = Attachment;
            link.first = m.captured(1);
            link.second = m.captured(2);
        }
    } else if (s.startsWith(ACKNOWLEDGE_PROTOCOL)) {
        link.kind = Acknowledge;
        link.first = rest(ACKNOWLEDGE_PROTOCOL);
    } else if (s.startsWith(SHOW_MESSAGES_SINCE_PROTOCOL)) {
        link.kind = ShowMessagesSince;
        link.first = rest(SHOW_MESSAGES_SINCE_PROTOCOL);
    } else if (s.startsWith(SHOW_EARLIER_UNREAD_PROTOCOL)) {
        link.kind = ShowEarlierUnread;
    } else if (s.startsWith(LOAD_PREVIOUS_MESSAGES_PROTOCOL)) {
        link.kind = LoadPreviousMessages;
    } else if (s.startsWith(RESPOND_PROTOCOL)) {
        link.kind = Respond;
        link.first = rest(RESPOND_PROTOCOL);
    } else if (s.startsWith(REPORT_MEASUREMENT_PROTOCOL)) {
        const QStringList parts = rest(REPORT_MEASUREMENT_PROTOCOL).split(QLatin1Char('/'));
        // "x/y" is accepted, "x/y/z" splits into three and leaves the kind None. An empty piece
        // still counts, so "x/" passes with an empty second.
        if (parts.size() == 2) {
            link.kind = ReportMeasurement;
            link.first = parts.at(0);
            link.second = parts.at(1);
        }
    } else {
        const QString scheme = url.scheme().toLower();
        if (scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
            scheme == QLatin1String("mailto")) {
            link.kind = External;
            link.url = url;
        } else if (scheme.isEmpty() && s.startsWith(QLatin1String("www."), Qt::CaseInsensitive)) {
            // A "www." address in a text is linked as written.
            link.kind = External;
            // Without a scheme the URL is relative and names no host; the prefix makes it
            // absolute.
            link.url = QUrl(QStringLiteral("http://") + s);
        } else {
            link.kind = Refused;
        }
    }
    return link;
}
