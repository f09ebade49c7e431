/*
 * Builds the chat page's HTML as strings: the frame with style sheet and script, and one block for
 * each message. messageToHtml gathers the fragments made by the text, attachment, acknowledgement
 * and status functions and hands them to fillTemplate, which inserts them as they are. Each
 * fragment must therefore be escaped before it gets there. Clicks are expressed as links whose
 * paths start with one of the protocol prefixes, followed by ids. Between calls, only caches of
 * pictures are kept, so that rebuilding the page stays cheap.
 */
#include "ui/mainwindow/chat/ChatPageHtml.h"

#include "core/connect/AttachmentManager.h"
#include "emoji/Emoticon.h"
#include "util/picture/PictureCache.h"
#include "widget/DisplayText.h"
#include "widget/RichText.h"

#include <QBuffer>
#include <QByteArray>
#include <QCache>
#include <QDateTime>
#include <QFile>
#include <QImage>
#include <QLocale>
#include <QRegExp>
#include <QRegularExpression>
#include <QUrl>
#include <QVector>

#include <algorithm>

namespace ChatPageHtml {

// Each prefix starts the href of one kind of link and ends with a slash, so the ids can be
// appended directly, as in "/attachment/" + uuid + "/" + id. Code that reads a clicked address has
// to take it apart in the same way.
const QString ATTACHMENT_PROTOCOL = QStringLiteral("/attachment/");
const QString ACKNOWLEDGE_PROTOCOL = QStringLiteral("/acknowledge/");
const QString SHOW_EARLIER_UNREAD_PROTOCOL = QStringLiteral("/showearlerunread/");
const QString SHOW_MESSAGES_SINCE_PROTOCOL = QStringLiteral("/showmessagessince/");
const QString LOAD_PREVIOUS_MESSAGES_PROTOCOL = QStringLiteral("/loadpreviousmessages/");
const QString RESPOND_PROTOCOL = QStringLiteral("/respond/");
const QString REPORT_MEASUREMENT_PROTOCOL = QStringLiteral("/reportmeasurement/");

namespace {

// An address for an href with its non-ASCII characters percent-encoded (as
// the browser sends them anyway), so that no emoji of it becomes a picture
// inside the attribute.
QString asciiAddress(const QString& address)
{
    QString out;
    // Non-ASCII characters are collected here and converted as a run, because an emoji takes two
    // QChars and its halves have no valid UTF-8 form when converted one at a time.
    QString other;
    const auto flush = [&out, &other] {
        // Each UTF-8 byte becomes a percent sign and two hex digits: "é" is C3 A9 and comes out as
        // "%C3%A9". The cast to unsigned keeps bytes above 7F from turning into negative numbers.
        for (const char byte : other.toUtf8())
            out += QStringLiteral("%%1").arg(static_cast<unsigned char>(byte), 2, 16, QLatin1Char('0')).toUpper();
        other.clear();
    };
    for (const QChar c : address) {
        if (c.unicode() < 0x80) {
            flush();
            out += c;
        } else {
            other += c;
        }
    }
    // An address that ends in non-ASCII characters still has them waiting here.
    flush();
    return out;
}

// Link texts longer than this are broken so a long address cannot widen the
// bubble.
constexpr int linkLineLength = 38;

// The script finds its elements by the ids and classes written in this file, so both must change
// together. getParentMessageDiv compares the whole class attribute, so one more class on the
// message div would stop the context menu. The checkbox has to remain a direct child of that div,
// since its parent's id is what gets reported, with the "message-" prefix still on it. The respond
// functions cut off "respond-" and "respond-hint-" to get from one element to its partner.
const char* const pageScript = R"(<script type='text/javascript'>
function getParentMessageDiv() {
    var e = window.event ? window.event.target || window.event.srcElement : null;
    e = e ? e.parentNode : null;
    while (e) {
        if (e.tagName == 'DIV' && (e.className == 'message' || e.className == 'message received' ||
                                   e.className == 'message sent'))
            return e;
        e = e.parentNode;
    }
    return null;
}
function onMessageContextMenu() {
    var div = getParentMessageDiv();
    if (div && window.chatWidget)
        chatWidget.onMessageContextMenuRequested(div.id);
}
function setMessageCheckboxesVisible(visible) {
    var boxes = document.getElementsByClassName('select_message_checkbox');
    for (var i = 0; i < boxes.length; ++i)
        boxes[i].style.display = visible ? 'inline' : 'none';
}
function setMessageCheckboxesChecked(checked) {
    var boxes = document.getElementsByClassName('select_message_checkbox');
    for (var i = 0; i < boxes.length; ++i)
        boxes[i].checked = checked;
}
function getMessageIdsWithCheckboxChecked() {
    var ids = [];
    var boxes = document.getElementsByClassName('select_message_checkbox');
    for (var i = 0; i < boxes.length; ++i)
        if (boxes[i].checked)
            ids.push(boxes[i].parentNode.id);
    return ids;
}
function onRespondToClicked() {
    var a = window.event.target || window.event.srcElement;
    var uuid = a.id.substring('respond-'.length);
    a.style.display = 'none';
    var hint = document.getElementById('respond-hint-' + uuid);
    if (hint)
        hint.style.display = 'block';
}
function onResponseHintMouseOut() {
    var hint = window.event.target || window.event.srcElement;
    var uuid = hint.id.substring('respond-hint-'.length);
    hint.style.display = 'none';
    var a = document.getElementById('respond-' + uuid);
    if (a)
        a.style.display = 'inline';
}
function scrollIntoView(eleID) {
    var e = document.getElementById(eleID);
    if (e)
        e.scrollIntoView(true);
}
</script>)";

// Placeholder names may use only lower-case letters and hyphens, the form fillTemplate searches
// for, and each needs a value in messageToHtml or it stays visible in the page. The attributes are
// in single quotes, so values placed in them must have apostrophes escaped. The emoji class
// follows its neighbour without a space and brings its own.
const QString messageTemplate = QStringLiteral(
    "<div class='message ${sent-or-received}' id='message-${uuid}'>\n"
    "    <a name='message-${uuid}'></a>\n"
    "    <input type='checkbox' class='select_message_checkbox' style='display: none'/>\n"
    "    <img alt='' class='avatar kivo-id-${kivo-id}' src='${avatar-src}'/>\n"
    "    <span class='priority ${priority-class}'>${priority-text}</span>\n"
    "    <div class='chat-bubble ${bubble-classes}' oncontextmenu='onMessageContextMenu();return false;'>\n"
    "        <p class='header'><span class='timestamp'>${timestamp}</span>"
    "<span class='sender kivo-id-${kivo-id}'>${sender}</span></p>\n"
    "        <p class='message-text${has-only-emojis-class}'>${message-text}</p>\n"
    "        ${attachment-div}\n"
    "        ${status-footer}\n"
    "        ${p-ack-bar}\n"
    "        ${respond-to-div}\n"
    "    </div>\n"
    "</div>\n");

// An unreadable resource gives an empty string, so the page still appears, only without styling.
QString styleSheet()
{
    QFile file(QStringLiteral(":/css/darir/chat_v2.css"));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return QString();
    QString css = QString::fromUtf8(file.readAll());
    // Relative picture addresses are made absolute resource addresses, since the rules are pasted
    // into the page and no longer have the style sheet's own folder as their base. Only the form
    // with a double quote after the bracket is rewritten.
    css.replace(QStringLiteral("url(\"img/"), QStringLiteral("url(\"qrc:/css/darir/img/"));
    return css;
}

// Half-open: `end` is the first position after the range, so end - start is its length and two
// ranges that touch do not overlap.
struct Range
{
    int start;
    int end;
};

// Every match of `rx` in `text`, in order; an empty match moves on by one
// character so a pattern such as "a*" still searches the text to its end.
QVector<Range> matches(const QRegExp& rx, const QString& text)
{
    QVector<Range> found;
    int from = 0;
    // The position after the last character is tried too, where a pattern can still match the
    // empty string. Such matches are not recorded, but they move the search past the end and so
    // finish the loop.
    while (from <= text.size()) {
        const int at = rx.indexIn(text, from);
        if (at < 0)
            break;
        const int length = rx.matchedLength();
        if (length > 0)
            found.append({at, at + length});
        from = at + std::max(length, 1);
    }
    return found;
}

// The plain characters [start, end) as HTML, with the highlight spans clipped
// to the range and a <br> after every `breakEvery` characters; each run of
// text between them goes through `toHtml`, which escapes it.
template <typename ToHtml>
QString render(const QString& text, int start, int end, const QVector<Range>& highlights, int breakEvery,
               ToHtml toHtml)
{
    QString out;
    QString run;
    const auto flush = [&] {
        if (!run.isEmpty())
            out += toHtml(run);
        run.clear();
    };
    bool open = false;
    for (int i = start; i < end; ++i) {
        // The test uses positions in the whole text, so a hit that began before `start` is picked
        // up again here. With a hit at 3 to 8 and a link from 5, the text before the link closes
        // its span at 5 and the link's own call opens a new one up to 8. Spans therefore never
        // cross an anchor's tags.
        const bool inHit = std::any_of(highlights.begin(), highlights.end(),
                                       [i](const Range& r) { return i >= r.start && i < r.end; });
        if (inHit != open) {
            flush();
            out += inHit ? QStringLiteral("<span style='background-color: yellow; color: #555555'>")
                         : QStringLiteral("</span>");
            open = inHit;
        }
        // Counted from `start` with none at the start itself: for 38 the first break comes before
        // the 39th character, the next before the 77th. Zero turns breaking off.
        if (breakEvery > 0 && i > start && (i - start) % breakEvery == 0) {
            flush();
            out += QStringLiteral("<br>");
        }
        const QChar c = text.at(i);
        // Of a CR LF pair only the LF is turned into a break, which avoids an extra character in
        // the output. A lone CR stays in the text.
        if (c == QLatin1Char('\r') && i + 1 < end && text.at(i + 1) == QLatin1Char('\n'))
            continue;
        if (c == QLatin1Char('\n')) {
            flush();
            out += QStringLiteral("<br/>");
        } else {
            run += c;
        }
    }
    flush();
    // A hit that reaches or passes the end of the range is still open here and has to be closed
    // before the caller adds its next tag.
    if (open)
        out += QStringLiteral("</span>");
    return out;
}

// The format serves twice: as given for Qt's image writer and in lower case for the MIME type, so
// "PNG" yields "data:image/png;base64,".
QString dataUrlOf(const QImage& image, const QString& format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // A picture that cannot be written shows as none rather than as a broken one.
    if (!image.save(&buffer, format.toLatin1().constData()))
        return QString();
    return QStringLiteral("data:image/") + format.toLower() + QStringLiteral(";base64,") +
           QString::fromLatin1(bytes.toBase64());
}

} // namespace

// Indexes other than 0, 1 and 2 fall back to the small font, which also protects the array access.
// fontSizeIndexToPoints has the same fallback, and the two must agree for class and point size to
// match.
QString fontSizeIndexToCssClass(int index)
{
    static const QString classes[] = {QStringLiteral("font-small"), QStringLiteral("font-medium"),
                                      QStringLiteral("font-large")};
    return classes[index < 0 || index > 2 ? 0 : index];
}

QString fontSizeIndexToPoints(int index)
{
    static const QString points[] = {QStringLiteral("9.75pt"), QStringLiteral("12pt"),
                                     QStringLiteral("14pt")};
    return points[index < 0 || index > 2 ? 0 : index];
}

// The apostrophe is replaced as well because much of the markup here puts attributes in single
// quotes, where a raw one would end the value early.
QString escape(const QString& text)
{
    return RichText::escape(text).replace(QLatin1Char('\''), QStringLiteral("&#39;"));
}

QString htmlUnescape(const QString& text)
{
    QString s = text;
    s.replace(QStringLiteral("&amp;"), QStringLiteral("&"))
        .replace(QStringLiteral("&lt;"), QStringLiteral("<"))
        .replace(QStringLiteral("&gt;"), QStringLiteral(">"))
        .replace(QStringLiteral("&apos;"), QStringLiteral("'"))
        .replace(QStringLiteral("&quot;"), QStringLiteral("\""));
    return s;
}

// The result ends inside an open body tag; the caller adds the content and the closing tags, as
// emptyPage does.
QString htmlHead(int fontSizeIndex)
{
    return QStringLiteral("<!DOCTYPE html>\n<head><title>chat</title><meta charset='utf-8'>\n\t<style>") +
           styleSheet() + QStringLiteral("\n\t</style>") + QString::fromUtf8(pageScript) +
           QStringLiteral("</head><body class='") + fontSizeIndexToCssClass(fontSizeIndex) +
           QStringLiteral("'>");
}

// The "messages" div is left empty as the place for message blocks, and the link to earlier unread
// messages starts hidden.
QString emptyPage(int fontSizeIndex)
{
    return htmlHead(fontSizeIndex) +
           QStringLiteral("<div id='content'><p id='scroll-to-see-unread' style='display: none'><a href='") +
           SHOW_EARLIER_UNREAD_PROTOCOL +
           QStringLiteral("'>Click to see earlier, unread messages</a></p><div id='messages'></div></div>"
                          "</body></html>");
}

// Calendar dates in local time are compared, not elapsed hours: at 00:10 a message from 23:50 the
// evening before reads "Yesterday, 11:50 PM". Dates other than these two, later ones included,
// show month and day without a year.
QString timestampToString(uint time, const QDateTime& now)
{
    const QDateTime when = QDateTime::fromSecsSinceEpoch(time);
    const QDate today = now.toLocalTime().date();
    QString day;
    if (when.date() == today)
        day = QStringLiteral("Today");
    else if (when.date() == today.addDays(-1))
        day = QStringLiteral("Yesterday");
    else
        day = when.date().toString(QStringLiteral("MMM d"));
    return day + when.time().toString(QStringLiteral(", hh:mm AP"));
}

// Highlights and links are first found as positions in the plain text, and only then is the text
// cut into pieces and escaped, so neither search can hit markup. hasOnlyEmojis is handed on only
// when emoticons are on and there are no links or hits; otherwise the caller's value stays, so it
// must be set beforehand.
QString plainTextToHtmlAnchors(const QString& text, const QString& highlightPattern, bool* highlighted,
                               bool* hasOnlyEmojis, bool emoticons)
{
    static const QRegExp webAddress(QStringLiteral("(\\b(http|https|ftp)://|www.)(\\S+)\\b"),
                                    Qt::CaseInsensitive);
    static const QRegExp mailAddress(QStringLiteral("\\b[A-Z0-9._%+-]+@[A-Z0-9.-]+\\.[A-Z]{2,4}\\b"),
                                     Qt::CaseInsensitive);
    if (highlighted)
        *highlighted = false;

    QVector<Range> hits;
    if (!highlightPattern.isEmpty()) {
        QRegExp rx(highlightPattern, Qt::CaseInsensitive);
        // Minimal matching marks the shortest stretch: "a.*b" in "axbxb" gives "axb" and not the
        // whole text. An invalid pattern gives no hits and the message is shown unmarked.
        rx.setMinimal(true);
        if (rx.isValid())
            hits = matches(rx, text);
        if (highlighted)
            *highlighted = !hits.isEmpty();
    }

    // Links: web addresses first; a mail address inside one stays part of it.
    struct Link
    {
        Range range;
        bool mail;
    };
    QVector<Link> links;
    for (const Range& r : matches(webAddress, text))
        links.append({r, false});
    for (const Range& r : matches(mailAddress, text)) {
        const bool inside = std::any_of(links.begin(), links.end(), [&r](const Link& l) {
            return r.start < l.range.end && l.range.start < r.end;
        });
        if (!inside)
            links.append({r, true});
    }
    // The mail links were appended after the web links, but the loop below walks the text once
    // from left to right and needs them by position.
    std::sort(links.begin(), links.end(),
              [](const Link& a, const Link& b) { return a.range.start < b.range.start; });

    // Emoji become pictures inside each run of plain text, before its escape:
    // nothing a marker names can become markup, and no picture lands in an href.
    const auto toHtml = [emoticons](const QString& run) {
        return emoticons ? Emoticon::textToHtml(run, 24) : escape(run);
    };
    if (emoticons && links.isEmpty() && hits.isEmpty()) {
        // A message of emoji alone is drawn larger, so the whole text is one run.
        QString out = Emoticon::textToHtml(text, 24, hasOnlyEmojis);
        // CR LF is replaced before the single LF; the other way round each pair would leave its CR
        // behind.
        out.replace(QLatin1String("\r\n"), QLatin1String("<br/>"));
        return out.replace(QLatin1Char('\n'), QLatin1String("<br/>"));
    }
    QString out;
    int at = 0;
    // `at` marks how far the text has been written. Each turn writes the gap before a link, then
    // the link, and moves `at` behind it, so no character is lost or repeated.
    for (const Link& link : qAsConst(links)) {
        out += render(text, at, link.range.start, hits, 0, toHtml);
        const QString address = text.mid(link.range.start, link.range.end - link.range.start);
        // The address is taken from the plain text, so the breaks and highlight spans of the
        // visible part never get into the href.
        out += QStringLiteral("<a href=\"") + (link.mail ? QStringLiteral("mailto:") : QString()) +
               escape(asciiAddress(address)) + QStringLiteral("\">") +
               render(text, link.range.start, link.range.end, hits, linkLineLength, toHtml) + QStringLiteral("</a>");
        at = link.range.end;
    }
    // The rest after the last link, or the whole text when there are no links.
    out += render(text, at, text.size(), hits, 0, toHtml);
    return out;
}

// Own messages get one tick for a status from 200 to 299 and a second one for 298. The status text
// follows whatever the number is, so other states show their text without a tick. The paragraph is
// returned even when it is empty.
QString messageStatusToHtml(const core::connect::ChatMessage& message)
{
    QString html = QStringLiteral("<p class='status-footer'>");
    if (message.isSentByUser() && message.deliveryStatus >= 200 && message.deliveryStatus <= 299) {
        const QString check = QStringLiteral("<img alt='' src='qrc:/css/darir/img/ic_checked.png' />");
        html += check;
        if (message.deliveryStatus == 298)
            html += check;
    }
    html += escape(message.deliveryErrorString()).replace(QLatin1Char('\n'), QStringLiteral("<br/>"));
    return html + QStringLiteral("</p>");
}

// Only a received message that is not yet acknowledged becomes an anchor. The other two cases use
// a paragraph, on which the href has no effect, so they cannot be clicked.
QString ackStateToHtml(const core::connect::ChatMessage& message)
{
    QString element = QStringLiteral("p");
    QString modifier;
    QString text;
    if (message.isAcked()) {
        modifier = QStringLiteral("-tick");
        text = QStringLiteral("Acknowledged");
    } else if (message.isSentByUser()) {
        text = QStringLiteral("Not Acknowledged");
    } else {
        element = QStringLiteral("a");
        text = QStringLiteral("Click To Acknowledge");
    }
    // The strings are passed in one arg call, which fills the places in a single pass. With
    // chained calls a "%3" inside an inserted value would be taken for a place of its own.
    return QStringLiteral(
               "<%1 class='ack-bar' href='%2'><img alt='' src='qrc:/css/darir/img/acknowledged-box%3.png' />"
               "<span class='ack-text'>%4</span></%1>")
        .arg(element, ACKNOWLEDGE_PROTOCOL + escape(message.metadata.uuid), modifier, text);
}

QString thumbnailDataUrl(const QImage& picture, const QByteArray& format)
{
    return dataUrlOf(picture,
                     format.isEmpty() ? QStringLiteral("PNG") : QString::fromLatin1(format).toUpper());
}

QString attachmentToHtml(const core::connect::ChatMessageAttachmentSharedPtr& attachment,
                         const QString& messageUuid)
{
    // The page is built again for every change of the conversation: each
    // thumbnail text is decoded once, off the GUI thread. Until it is, the
    // file's icon stands in, marked with the picture's key for the pane to
    // put the picture in.
    const PictureCache::Picture thumbnail =
        PictureCache::thumbnail(attachment->thumbnail.toLatin1(), attachmentThumbnailSide);
    QImage picture = thumbnail.image;
    QByteArray format = thumbnail.format;
    // The icon replaces a thumbnail that is still pending as well as one that gave no picture. The
    // format is cleared with it so that the icon is written as PNG and not in the thumbnail's
    // format.
    if (picture.isNull()) {
        picture =
            core::connect::AttachmentManager::iconForPath(attachment->fileName).pixmap(74, 74).toImage();
        format.clear();
    }
    // Starts with a space because it is placed directly behind alt='' in the tag. Once nothing is
    // pending the attribute is left out.
    const QString waiting = thumbnail.pending ? QStringLiteral(" data-thumbnail='") +
                                                    QString::fromLatin1(thumbnail.key) + QLatin1Char('\'')
                                              : QString();
    const QString id = QString::number(attachment->id);
    const QString uuid = escape(messageUuid);
    // For uuid "abc" and id 7 the element id is "attachment_abc_7" and the link
    // "/attachment/abc/7". As in ackStateToHtml, a single arg call is needed: a file name may well
    // contain "%1".
    return QStringLiteral(
               "<a class='attachment2' id='attachment_%1_%2' href='%3%1/%2'><table><tr>"
               "<td class='thumbnail'><img alt=''%8 src='%4' width='%5' height='%6' />"
               "<span class='progress-bar'><span class='progress-bar-value'></span></span></td>"
               "<td class='filename'><span class='attachment-filename'>%7</span></td></tr></table></a>")
        .arg(uuid, id, ATTACHMENT_PROTOCOL, thumbnailDataUrl(picture, format),
             QString::number(picture.width()), QString::number(picture.height()),
             escape(attachment->fileName), waiting);
}

// No sentence gives no markup, not an empty paragraph. In care channel mode each lower-case
// "conversation" is replaced before escaping; "Conversation" with a capital stays.
QString chatEventToHtml(const QString& sentence, bool careChannelMode)
{
    if (sentence.isEmpty())
        return QString();
    QString text = sentence;
    if (careChannelMode)
        text.replace(QStringLiteral("conversation"), QStringLiteral("Care Team"));
    return QStringLiteral("<p class='chat_event'>") + escape(text) + QStringLiteral("</p>");
}

// The template is scanned once and inserted values are not scanned again, so a message whose text
// is "${uuid}" is shown just as typed.
QString fillTemplate(const QString& text, const QHash<QString, QString>& values)
{
    static const QRegularExpression placeholder(QStringLiteral("\\$\\{([a-z-]+)\\}"));
    QString out;
    int at = 0;
    QRegularExpressionMatchIterator it = placeholder.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        const auto value = values.constFind(m.captured(1));
        // `at` is not moved, so the unknown placeholder is copied along with the text in front of
        // the next known one, or with the tail.
        if (value == values.constEnd())
            continue;
        out += text.midRef(at, m.capturedStart() - at);
        out += *value;
        at = m.capturedEnd();
    }
    out += text.midRef(at);
    return out;
}

QString avatarSource(const QPixmap& avatar)
{
    if (avatar.isNull())
        return QStringLiteral("qrc:/gfx/mainwindow/avatar-default.png");
    // Kept per picture: the page is built again for every change of the
    // conversation, and each message shows its sender's picture.
    static QCache<qint64, QString> sources(64);
    // The copy is returned at once because the cache owns the string and may delete it on a later
    // insert. There is no lock, so calls have to stay on one thread.
    if (const QString* source = sources.object(avatar.cacheKey()))
        return *source;
    const QString source = dataUrlOf(avatar.toImage(), QStringLiteral("PNG"));
    // The cache takes ownership of the new string and, at the default cost of 1 each, holds up to
    // 64 of them before dropping the least recently used.
    sources.insert(avatar.cacheKey(), new QString(source));
    return source;
}

QString cutTextNote()
{
    // The page's texts are English whatever the machine's language.
    return QStringLiteral(
               "Only the first %1 characters of this message are shown: copy the message for all of it.")
        .arg(QLocale(QLocale::English, QLocale::UnitedStates).toString(maxShownCharacters));
}

// Works out direction and names first, then the side-dependent parts, then text and attachments,
// and fills the template last. Besides the HTML it reports whether the message is unread and
// whether the highlight pattern was found.
RenderedMessage messageToHtml(const core::connect::ChatMessage& message, const MessageContext& context)
{
    RenderedMessage rendered;
    const QString uuid = message.metadata.uuid;
    const QString name = [&context](const QString& id) {
        return context.displayName ? context.displayName(id) : id;
    }(message.fromUserId);
    // In a conversation of type 4 a message counts as sent if it comes from anyone but the
    // contact, so it stands on the right although another user wrote it. The status footer still
    // tests isSentByUser and stays empty for it.
    const bool sent = message.isSentByUser() ||
                      (context.broadcastType == 4 && message.fromUserId != context.conversationKivoId);
    const bool sentBroadcast = context.broadcastType == 1 || context.broadcastType == 2;
    // A missing key gives an empty map and then an empty string, so messages without a measurement
    // need no check of their own.
    const QString measurementType =
        message.payload.value(QStringLiteral("measurement")).toMap().value(QStringLiteral("type")).toString();
    const bool measurementRequest =
        message.payload.value(QStringLiteral("type")).toString() == QLatin1String("measurement_request");

    QString sender;
    QString respondTo;
    QString bubble = sent ? QStringLiteral(" right") : QStringLiteral(" left");
    if (sent) {
        // In a broadcast the user sent, a message addressed to someone other than the conversation
        // itself names its recipient, so that single replies can be told from the broadcast.
        if (sentBroadcast && message.toUserId != context.conversationKivoId)
            sender = QStringLiteral("Me to ") +
                     (context.displayName ? context.displayName(message.toUserId) : message.toUserId);
        else if (context.broadcastType == 4)
            sender = QStringLiteral("%1 (%2)").arg(message.isSentByUser() ? QStringLiteral("Me") : name,
                                                   context.redirectRoleName);
        else
            sender = QStringLiteral("Me");
        if (measurementRequest)
            respondTo =
                QStringLiteral("<div class='respond-to-bar'><span class='respond-to-hint' style='display: "
                               "block'>Sent %1 Measurement Request</span></div>")
                    .arg(escape(measurementType));
    } else {
        // Tested only on the received side, so messages of other users that count as sent in type
        // 4 are not reported as unread.
        if (message.readAt == 0) {
            rendered.unread = true;
            bubble += QStringLiteral(" unread");
        }
        sender = name;
        // A measurement request comes before the Respond To link, so a message shows at most one
        // of them. Both use the id "respond-" + uuid, but only the Respond To link has the
        // matching hint for the script to show.
        if (measurementRequest)
            respondTo =
                QStringLiteral("<div class='respond-to-bar'><a href='%1%2/%3' id='respond-%3'>Report %2 "
                               "Measurement</a></div>")
                    .arg(REPORT_MEASUREMENT_PROTOCOL, escape(measurementType), escape(uuid));
        else if (sentBroadcast)
            respondTo =
                QStringLiteral("<div class='respond-to-bar'><a href='%1%2' id='respond-%3' "
                               "onclick='onRespondToClicked();return true;'>Respond To</a><span "
                               "class='respond-to-hint' style='display: none' id='respond-hint-%3' "
                               "onmouseout='onResponseHintMouseOut();return false;'>Now type a message "
                               "below</span></div>")
                    .arg(RESPOND_PROTOCOL, escape(message.fromUserId), escape(uuid));
    }
    if (message.recallStatus != 0)
        bubble += QStringLiteral(" recalled");

    const QString avatar = avatarSource(context.avatar ? context.avatar(message.fromUserId) : QPixmap());

    // Has to start as false, since plainTextToHtmlAnchors leaves it alone when the text has links
    // or hits.
    bool hasOnlyEmojis = false;
    // A received text has no length limit; the page, built on the GUI thread
    // for every change of the conversation, shows the start of a long one.
    const QString whole = message.text.trimmed();
    // The cut is made in the plain text, before there are tags or entities it could split.
    // Highlighting therefore covers only the part that is shown.
    const QString shown = DisplayText::leading(whole, maxShownCharacters);
    QString text = plainTextToHtmlAnchors(shown, context.highlightPattern, &rendered.highlighted,
                                          &hasOnlyEmojis, context.emoticonsEnabled);
    // Added after the conversion, so the note itself is neither searched for the highlight pattern
    // nor counted against the limit.
    if (shown.size() < whole.size())
        text += QStringLiteral("<br/><i class='text-cut'>") + escape(cutTextNote()) + QStringLiteral("</i>");

    QString attachments;
    if (message.hasAttachment)
        for (const core::connect::ChatMessageAttachmentSharedPtr& attachment : message.attachments())
            attachments += attachmentToHtml(attachment, uuid);

    static const QString priorityClasses[] = {QString(), QStringLiteral("fyi"), QStringLiteral("asap"),
                                              QStringLiteral("urgent")};
    static const QString priorityTexts[] = {QString(), QStringLiteral("FYI"), QStringLiteral("ASAP"),
                                            QStringLiteral("Urgent")};
    // Values outside 1 to 3 use entry 0, which is empty in both arrays, so no priority is shown
    // and the index stays in range.
    const int priority = message.priority >= 1 && message.priority <= 3 ? message.priority : 0;

    // fillTemplate does not escape, so plain values are escaped here, while the text, attachments,
    // footer and bars arrive as finished markup. The bubble classes are fixed words. A value added
    // to this table must follow the same rule.
    const QHash<QString, QString> values{
        {QStringLiteral("p-ack-bar"), message.ackRequired ? ackStateToHtml(message) : QString()},
        {QStringLiteral("sent-or-received"), sent ? QStringLiteral("sent") : QStringLiteral("received")},
        {QStringLiteral("sender"), escape(sender)},
        {QStringLiteral("bubble-classes"), bubble},
        {QStringLiteral("uuid"), escape(uuid)},
        {QStringLiteral("kivo-id"), escape(message.fromUserId)},
        {QStringLiteral("avatar-src"), escape(avatar)},
        {QStringLiteral("timestamp"), escape(timestampToString(message.recentEventTimestamp(), context.now))},
        {QStringLiteral("message-text"), text},
        {QStringLiteral("has-only-emojis-class"),
         hasOnlyEmojis ? QStringLiteral(" has-only-emojis") : QString()},
        {QStringLiteral("attachment-div"), attachments},
        {QStringLiteral("status-footer"), message.isSentByUser() ? messageStatusToHtml(message) : QString()},
        {QStringLiteral("respond-to-div"), respondTo},
        {QStringLiteral("priority-class"), priorityClasses[priority]},
        {QStringLiteral("priority-text"), priorityTexts[priority]},
    };
    rendered.html = fillTemplate(messageTemplate, values);
    return rendered;
}

} // namespace ChatPageHtml
