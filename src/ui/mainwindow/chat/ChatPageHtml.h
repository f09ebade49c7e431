#pragma once

#include "models/ChatMessage.h"

#include <QDateTime>
#include <QHash>
#include <QImage>
#include <QPixmap>
#include <QString>

#include <functional>

// The strings the chat page is made of: the document head, the empty page and
// the fragment of each message. Nothing here touches a page; the pane puts the
// strings in. Every text that comes from a person or the network (message
// texts, names, event sentences, file names, ids) is escaped before it meets
// markup, because the page runs script and has a bridge into the pane.
namespace ChatPageHtml {

extern const QString ATTACHMENT_PROTOCOL;
extern const QString ACKNOWLEDGE_PROTOCOL;
extern const QString SHOW_EARLIER_UNREAD_PROTOCOL;
extern const QString SHOW_MESSAGES_SINCE_PROTOCOL;
extern const QString LOAD_PREVIOUS_MESSAGES_PROTOCOL;
extern const QString RESPOND_PROTOCOL;
extern const QString REPORT_MEASUREMENT_PROTOCOL;

// "font-small", "font-medium", "font-large"; index 0 outside 0..2.
QString fontSizeIndexToCssClass(int index);
// "9.75pt", "12pt", "14pt"; index 0 outside 0..2.
QString fontSizeIndexToPoints(int index);

// Safe inside element content and inside single- or double-quoted attributes.
QString escape(const QString& text);
// The inverse of the five entities, for text the composer took from the page.
QString htmlUnescape(const QString& text);

// Head with the inlined style sheet and the page's script, up to the opening
// body tag with the font-size class.
QString htmlHead(int fontSizeIndex);
// The head plus the page's fixed elements.
QString emptyPage(int fontSizeIndex);

// "Today, 09:05 AM", "Yesterday, …", "Mar 4, …" relative to `now`.
QString timestampToString(uint time, const QDateTime& now);

// A message text as HTML: escaped, search hits of `highlightPattern` (QRegExp
// syntax, case-insensitive, minimal) in yellow, web and mail addresses as
// links, line breaks as <br/>. Hits and links are found in the plain text, so
// neither can break an entity or the other's markup. With `emoticons`, emoji
// become 24-pixel pictures (file URLs) after the escaping, and `hasOnlyEmojis`
// reports a text of emoji alone, drawn larger; without, it stays as it was.
QString plainTextToHtmlAnchors(const QString& text, const QString& highlightPattern, bool* highlighted,
                               bool* hasOnlyEmojis, bool emoticons = false);

QString messageStatusToHtml(const core::connect::ChatMessage& message);
QString ackStateToHtml(const core::connect::ChatMessage& message);
// The side of an attachment's thumbnail on the page.
constexpr int attachmentThumbnailSide = 74;
// An attachment's fragment. A thumbnail not decoded yet shows the file's icon,
// its img element marked data-thumbnail with the picture's key
// (PictureCache::decoded), where thumbnailDataUrl of the picture goes.
QString attachmentToHtml(const core::connect::ChatMessageAttachmentSharedPtr& attachment,
                         const QString& messageUuid);
// A thumbnail as its img element loads it, in its own format (PNG without one).
QString thumbnailDataUrl(const QImage& picture, const QByteArray& format);
// The sentence is escaped; empty in, empty out.
QString chatEventToHtml(const QString& sentence, bool careChannelMode);

// Fills each "${name}" of `text` from `values` in one pass: what a value holds
// is never read as a placeholder, so a message saying "${status-footer}" shows
// just that.
QString fillTemplate(const QString& text, const QHash<QString, QString>& values);

// What a message's fragment depends on besides the message.
struct MessageContext
{
    // The user, group or multiparty chat of the open conversation.
    QString conversationKivoId;
    int broadcastType = 0;
    QString redirectRoleName;
    QString highlightPattern;
    bool emoticonsEnabled = true;
    std::function<QString(const QString& kivoId)> displayName;
    // The sender's picture as the avatar provider has it decoded; null for
    // the default picture.
    std::function<QPixmap(const QString& kivoId)> avatar;
    QDateTime now;
};

struct RenderedMessage
{
    QString html;
    // Received and not read: the page marks it until the marks are taken off.
    bool unread = false;
    // The highlight pattern hit its text.
    bool highlighted = false;
};

// What an avatar's img element loads for a picture the avatar provider
// decoded: a small PNG of its own, so the page's engine never decodes a
// peer's bytes; the default picture's "qrc:" URL for a null one. GUI thread.
QString avatarSource(const QPixmap& avatar);

// The most characters of one message text the page shows: as many as the
// composer lets anyone send. Of a longer received text the page shows that
// start and cutTextNote(); the message's Copy still takes all of it.
constexpr int maxShownCharacters = 20000;
QString cutTextNote();

// The fragment of an ordinary message (not an event).
RenderedMessage messageToHtml(const core::connect::ChatMessage& message, const MessageContext& context);

} // namespace ChatPageHtml
