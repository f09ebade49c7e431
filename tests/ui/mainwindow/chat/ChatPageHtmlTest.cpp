// The strings the chat page is made of and what its links ask for; no page
// is involved.

#include "ui/mainwindow/chat/ChatPageHtml.h"
#include "EmojiFolder.h"
#include "EventLoopWait.h"
#include "LargePicture.h"
#include "PeakMemory.h"
#include "ui/mainwindow/chat/ChatPageLink.h"
#include "util/picture/BoundedImageReader.h"
#include "util/picture/PictureCache.h"

#include <QUrl>

#include <QBuffer>
#include <QImage>

#include <gtest/gtest.h>

#include <ostream>

namespace kivo::test {
namespace {

using core::connect::ChatMessage;
using namespace ChatPageHtml;

// Expected strings are compared character by character, so this has to match the generated span
// exactly, quotes and spacing included.
const QString highlightOpen = QStringLiteral("<span style='background-color: yellow; color: #555555'>");

// An empty pattern means that nothing is searched for. The last field is the value expected in the
// function's output flag, not an input.
struct TextCase
{
    const char* name;
    QString text;
    QString pattern;
    QString html;
    bool highlighted;
};

// GoogleTest finds this overload through the type's namespace and prints the case's name in
// failures instead of the bytes of the struct.
void PrintTo(const TextCase& c, std::ostream* os)
{
    *os << c.name;
}

// Adds nothing to the base; it only ties the parameter type to the suite name that TEST_P and the
// instantiation share.
class PlainTextToHtml : public testing::TestWithParam<TextCase>
{
};

TEST_P(PlainTextToHtml, EscapesLinksBreaksAndHighlights)
{
    const TextCase& c = GetParam();
    // Starts as true so that a case without a hit passes only if the function writes false itself.
    bool highlighted = true;
    bool emojis = false;
    EXPECT_EQ(plainTextToHtmlAnchors(c.text, c.pattern, &highlighted, &emojis).toStdString(),
              c.html.toStdString());
    EXPECT_EQ(highlighted, c.highlighted);
    EXPECT_FALSE(emojis);
}

// 20 characters of address plus 60 letters make 80. The link's text is broken after each 38,
// giving pieces of 38, 38 and 4, while the href keeps the address in one piece.
const QString longUrl = QStringLiteral("https://example.org/") + QString(60, QLatin1Char('a'));

INSTANTIATE_TEST_SUITE_P(
    Cases, PlainTextToHtml,
    testing::Values(
        TextCase{"markup", QStringLiteral("<b>"), {}, QStringLiteral("&lt;b&gt;"), false},
        TextCase{"script",
                 QStringLiteral("<script>alert(1)</script>"),
                 {},
                 QStringLiteral("&lt;script&gt;alert(1)&lt;/script&gt;"),
                 false},
        TextCase{"www",
                 QStringLiteral("see www.x.com now"),
                 {},
                 QStringLiteral("see <a href=\"www.x.com\">www.x.com</a> now"),
                 false},
        TextCase{"mail in capitals",
                 QStringLiteral("A@B.COM"),
                 {},
                 QStringLiteral("<a href=\"mailto:A@B.COM\">A@B.COM</a>"),
                 false},
        TextCase{"long url",
                 longUrl,
                 {},
                 QStringLiteral("<a href=\"") + longUrl + QStringLiteral("\">") + longUrl.left(38) +
                     QStringLiteral("<br>") + longUrl.mid(38, 38) + QStringLiteral("<br>") + longUrl.mid(76) +
                     QStringLiteral("</a>"),
                 false},
        TextCase{"line breaks", QStringLiteral("a\r\nb\nc"), {}, QStringLiteral("a<br/>b<br/>c"), false},
        TextCase{"highlight", QStringLiteral("a smile"), QStringLiteral("smi"),
                 QStringLiteral("a ") + highlightOpen + QStringLiteral("smi</span>le"), true},
        // Hits are found in the text, never in the entities written for it.
        TextCase{"amp", QStringLiteral("salt & pepper"), QStringLiteral("amp"),
                 QStringLiteral("salt &amp; pepper"), false},
        // A hit inside an address marks its text and leaves the href whole.
        TextCase{"hit in link", QStringLiteral("http://ex.com/smith"), QStringLiteral("smi"),
                 QStringLiteral("<a href=\"http://ex.com/smith\">http://ex.com/") + highlightOpen +
                     QStringLiteral("smi</span>th</a>"),
                 true},
        // A pattern that can match nothing still ends.
        TextCase{"empty match", QStringLiteral("abc"), QStringLiteral("x*"), QStringLiteral("abc"), false},
        TextCase{
            "quote in href",
            QStringLiteral("http://x.com/\"onmouseover=alert(1)//"),
            {},
            QStringLiteral(
                "<a "
                "href=\"http://x.com/&quot;onmouseover=alert(1\">http://x.com/&quot;onmouseover=alert(1</a>"
                ")//"),
            false}),
    [](const testing::TestParamInfo<TextCase>& info) {
        // GoogleTest accepts only letters, digits and underscores in a parameter's name, so "hit
        // in link" becomes "hit_in_link". Names must still differ from each other after this
        // replacement.
        std::string name = info.param.name;
        for (char& ch : name)
            if (!isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return name;
    });

// Uuid, text and time are the same for every message built here. Tests that look for "u-1" in
// links rely on this value.
ChatMessage message(const QString& from, const QString& to)
{
    ChatMessage m;
    m.metadata.uuid = QStringLiteral("u-1");
    m.fromUserId = from;
    m.toUserId = to;
    m.text = QStringLiteral("hello");
    // The same second as the "now" of the fixture's context, so the result does not depend on the
    // clock of the machine.
    m.timestamp = 1700000000;
    return m;
}

class MessageHtml : public testing::Test
{
protected:
    // The user id is static state of ChatMessage and decides which messages count as one's own. It
    // outlives a test, hence the reset in TearDown.
    void SetUp() override { ChatMessage::setUserId(QStringLiteral("ME")); }
    void TearDown() override { ChatMessage::setUserId(QString()); }

    // The conversation is the one with B2. The name lookup returns its argument inside the name,
    // so an expected sender shows which id was asked for. The role name matters for the redirected
    // case, broadcast type 4.
    MessageContext context(int broadcastType = 0)
    {
        MessageContext c;
        c.conversationKivoId = QStringLiteral("B2");
        c.broadcastType = broadcastType;
        c.redirectRoleName = QStringLiteral("Charge Nurse");
        c.displayName = [](const QString& id) { return QStringLiteral("Name of ") + id; };
        c.now = QDateTime::fromSecsSinceEpoch(1700000000);
        return c;
    }
};

TEST_F(MessageHtml, SideAndSenderFollowWhoSentItAndTheBroadcast)
{
    // The side does not simply follow the sender. With type 4 a message from D4 stands on the
    // "sent" side, under D4's name and the role, but has no status footer, since the user did not
    // send it. With type 1 the user's own message also names its receiver.
    const struct
    {
        const char* name;
        QString from;
        QString to;
        int broadcastType;
        QString side;
        QString sender;
        bool footer;
    } cases[] = {
        {"mine", QStringLiteral("ME"), QStringLiteral("B2"), 0, QStringLiteral("sent"), QStringLiteral("Me"),
         true},
        {"broadcast to another", QStringLiteral("ME"), QStringLiteral("C3"), 1, QStringLiteral("sent"),
         QStringLiteral("Me to Name of C3"), true},
        {"redirected from someone else", QStringLiteral("D4"), QStringLiteral("B2"), 4,
         QStringLiteral("sent"), QStringLiteral("Name of D4 (Charge Nurse)"), false},
        {"received", QStringLiteral("B2"), QStringLiteral("ME"), 0, QStringLiteral("received"),
         QStringLiteral("Name of B2"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RenderedMessage r = messageToHtml(message(c.from, c.to), context(c.broadcastType));
        // The closing quote belongs to the search text, so the side must be the last class in the
        // attribute.
        EXPECT_TRUE(r.html.contains(QStringLiteral("class='message ") + c.side + QLatin1Char('\'')));
        // Matching from "'>" to "</span>" compares the whole name: a plain "Me" would not pass for
        // "Me to Name of C3".
        EXPECT_TRUE(r.html.contains(QStringLiteral("'>") + c.sender + QStringLiteral("</span>")));
        EXPECT_EQ(r.html.contains(QStringLiteral("status-footer")), c.footer);
    }
}

TEST_F(MessageHtml, AReceivedUnreadMessageIsMarked)
{
    const RenderedMessage unread =
        messageToHtml(message(QStringLiteral("B2"), QStringLiteral("ME")), context());
    EXPECT_TRUE(unread.unread);
    // The two spaces are part of the class attribute as generated, so the search text has to
    // repeat them.
    EXPECT_TRUE(unread.html.contains(QStringLiteral("chat-bubble  left unread")));
    ChatMessage read = message(QStringLiteral("B2"), QStringLiteral("ME"));
    // A readAt other than 0 is enough to count as read; the message is otherwise the same as the
    // one above.
    read.readAt = 1;
    EXPECT_FALSE(messageToHtml(read, context()).unread);
    // Unread marks are for messages of others.
    EXPECT_FALSE(messageToHtml(message(QStringLiteral("ME"), QStringLiteral("B2")), context()).unread);
}

TEST_F(MessageHtml, NamesIdsAndTextAreEscapedAndTheTextIsNeverReadAsTemplate)
{
    // Attributes in the page are written in single quotes, so the quotes in this id and in the
    // uuid below would end an attribute if they went in unescaped.
    ChatMessage m = message(QStringLiteral("B2'><script>x()</script>"), QStringLiteral("ME"));
    // The placeholders are named like those of the template. They must come out as typed, which
    // holds only if values are not searched for placeholders after being filled in.
    m.text = QStringLiteral("${status-footer} ${sender} <script>alert(1)</script>");
    m.metadata.uuid = QStringLiteral("u' onmouseover='x()");
    MessageContext c = context();
    c.displayName = [](const QString&) { return QStringLiteral("<img src=x onerror=alert(1)>"); };
    const QString html = messageToHtml(m, c).html;
    // The search leaves out the closing bracket, so a script tag with attributes would be found
    // too.
    EXPECT_FALSE(html.contains(QStringLiteral("<script")));
    EXPECT_FALSE(html.contains(QStringLiteral("<img src=x")));
    EXPECT_FALSE(html.contains(QStringLiteral("' onmouseover")));
    EXPECT_TRUE(html.contains(QStringLiteral("&lt;img src=x onerror=alert(1)&gt;")));
    EXPECT_TRUE(html.contains(QStringLiteral("${status-footer} ${sender} &lt;script&gt;")));
}

// A received text has no length limit, and the page is built on the GUI
// thread for every change of its conversation: of a text past the bound the
// page shows the first characters (cut between two as the reader sees them)
// and says so; a text at the bound shows whole, without the note.
TEST_F(MessageHtml, ALongReceivedTextShowsItsStartAndANote)
{
    // The note at the end of this test spells the bound out as "20,000", so the constant and that
    // wording have to change together.
    ASSERT_EQ(maxShownCharacters, 20000);
    const QString thumb = QString::fromUtf8("\xF0\x9F\x91\x8D"); // two code units, one character
    // The last row tells characters from code units: 20001 emoji are 40002 code units, and 20000
    // emoji, or 40000 units, must remain. A cut counted in code units would show only half of
    // them.
    const struct
    {
        const char* name;
        QString text;
        QString shown; // the text the page shows
        bool cut;
    } cases[] = {
        {"at the bound", QString(maxShownCharacters, QLatin1Char('a')),
         QString(maxShownCharacters, QLatin1Char('a')), false},
        {"one past", QString(maxShownCharacters + 1, QLatin1Char('a')),
         QString(maxShownCharacters, QLatin1Char('a')), true},
        {"a mebibyte", QString(1 << 20, QLatin1Char('a')), QString(maxShownCharacters, QLatin1Char('a')),
         true},
        {"characters of two code units, one past", thumb.repeated(maxShownCharacters + 1),
         thumb.repeated(maxShownCharacters), true},
    };
    MessageContext c = context();
    // With emoticons on, each emoji would become an img tag and the plain text expected in the
    // last row would not be found.
    c.emoticonsEnabled = false;
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        const QString html = messageToHtml(
                                 [&] {
                                     ChatMessage m = message(QStringLiteral("B2"), QStringLiteral("ME"));
                                     m.text = row.text;
                                     return m;
                                 }(),
                                 c)
                                 .html;
        // What follows the text tells the two outcomes apart: a break leading to the note after a
        // cut, or the end of the paragraph when the text is whole.
        EXPECT_TRUE(html.contains(QStringLiteral("'>") + row.shown +
                                  (row.cut ? QStringLiteral("<br/>") : QStringLiteral("</p>"))));
        EXPECT_EQ(html.contains(escape(cutTextNote())), row.cut);
        // 4000 leaves room for the markup around the text. For the mebibyte row the result has to
        // stay under 24000 characters, so the remainder cannot be carried along elsewhere in the
        // HTML.
        EXPECT_LT(html.size(), row.shown.size() + 4000);
    }
    EXPECT_EQ(
        cutTextNote(),
        QStringLiteral(
            "Only the first 20,000 characters of this message are shown: copy the message for all of it."));
}

TEST_F(MessageHtml, PriorityBadge)
{
    // Only 1 to 3 have a badge. Values on either side, such as -1 and 4, still produce the span,
    // but with an empty class and no text.
    const struct
    {
        int priority;
        QString cls;
        QString text;
    } cases[] = {{-1, {}, {}}, {0, {}, {}}, {1, "fyi", "FYI"}, {2, "asap", "ASAP"}, {3, "urgent", "Urgent"},
                 {4, {}, {}}};
    for (const auto& c : cases) {
        ChatMessage m = message(QStringLiteral("B2"), QStringLiteral("ME"));
        m.priority = c.priority;
        EXPECT_TRUE(
            messageToHtml(m, context())
                .html.contains(QStringLiteral("<span class='priority %1'>%2</span>").arg(c.cls, c.text)))
            << c.priority;
    }
}

TEST(ChatPageAckBar, FollowsTheAcknowledgementState)
{
    // These are plain tests without the MessageHtml fixture, so the static user id is set and
    // cleared by hand. An ASSERT that returned early would skip the clearing at the end.
    ChatMessage::setUserId(QStringLiteral("ME"));
    ChatMessage received = message(QStringLiteral("B2"), QStringLiteral("ME"));
    received.ackRequired = true;
    // The receiver gets a link whose path ends in the message's uuid; ChatPageLink::parse turns
    // that path into an Acknowledge request for "u-1".
    EXPECT_EQ(
        ackStateToHtml(received),
        QStringLiteral("<a class='ack-bar' href='/acknowledge/u-1'><img alt='' "
                       "src='qrc:/css/darir/img/acknowledged-box.png' /><span class='ack-text'>Click To "
                       "Acknowledge</span></a>"));
    ChatMessage mine = message(QStringLiteral("ME"), QStringLiteral("B2"));
    mine.ackRequired = true;
    // The sender cannot acknowledge their own message, so the bar is a paragraph here and not a
    // link.
    EXPECT_TRUE(ackStateToHtml(mine).startsWith(QStringLiteral("<p class='ack-bar'")));
    EXPECT_TRUE(ackStateToHtml(mine).contains(QStringLiteral(">Not Acknowledged</span></p>")));
    mine.ackReceivedAt = 5;
    EXPECT_TRUE(ackStateToHtml(mine).contains(QStringLiteral("acknowledged-box-tick.png")));
    // The leading bracket is needed, because "Acknowledged</span>" alone would also match the end
    // of "Not Acknowledged</span>".
    EXPECT_TRUE(ackStateToHtml(mine).contains(QStringLiteral(">Acknowledged</span></p>")));
    ChatMessage::setUserId(QString());
}

TEST(ChatPageFooter, ChecksFollowTheDeliveryStatus)
{
    ChatMessage::setUserId(QStringLiteral("ME"));
    const QString check = QStringLiteral("ic_checked.png");
    // 200 and 202 give one check, 298 two, and 404 or a status not yet set none. The first entry
    // spells out std::pair so that the type of the braced ones after it is known.
    for (const auto& [status, checks] : {std::pair{200, 1}, {202, 1}, {298, 2}, {404, 0}, {0, 0}}) {
        ChatMessage m = message(QStringLiteral("ME"), QStringLiteral("B2"));
        m.deliveryStatus = status;
        const QString html = messageStatusToHtml(m);
        EXPECT_EQ(html.count(check), checks) << status;
        // The footer is there for each status, even when it holds no check.
        EXPECT_TRUE(html.startsWith(QStringLiteral("<p class='status-footer'>")));
    }
    ChatMessage::setUserId(QString());
}

TEST(ChatPageTime, TodayYesterdayOrTheDate)
{
    // The current time is passed in, so "today" is fixed. Each time goes to seconds and back in
    // local time, which keeps the expected hours independent of the machine's time zone.
    const QDateTime now(QDate(2026, 3, 10), QTime(15, 0));
    EXPECT_EQ(timestampToString(QDateTime(QDate(2026, 3, 10), QTime(9, 5)).toSecsSinceEpoch(), now),
              QStringLiteral("Today, 09:05 AM"));
    EXPECT_EQ(timestampToString(QDateTime(QDate(2026, 3, 9), QTime(21, 30)).toSecsSinceEpoch(), now),
              QStringLiteral("Yesterday, 09:30 PM"));
    // Noon is the edge of the 12-hour clock: it has to read 12:00 PM, not 00:00. The month's name
    // comes from QDate, so the expectation follows the language Qt uses for it.
    EXPECT_EQ(timestampToString(QDateTime(QDate(2026, 3, 4), QTime(12, 0)).toSecsSinceEpoch(), now),
              QDate(2026, 3, 4).toString(QStringLiteral("MMM d")) + QStringLiteral(", 12:00 PM"));
}

// The attachment's thumbnail at the page's side, asked until its decode has ended.
PictureCache::Picture pageThumbnailWhenDecoded(const QString& thumbnail)
{
    // Asks the cache with the same text and side as the page does, so both refer to the same
    // entry. A first request may come back pending; the helper then runs the event loop until the
    // decode of that key is announced.
    const QByteArray text = thumbnail.toLatin1();
    PictureCache::Picture picture = PictureCache::thumbnail(text, attachmentThumbnailSide);
    QList<QByteArray> announced;
    // Serves as the connection's context. Declared after the list, it is destroyed first and cuts
    // the connection before the list that the lambda refers to is gone.
    QObject receiver;
    QObject::connect(PictureCache::instance(), &PictureCache::decoded, &receiver,
                     [&](const QByteArray& key) { announced << key; });
    if (picture.pending) {
        EXPECT_TRUE(kivo::test::processEventsUntil([&] { return announced.contains(picture.key); }));
        // The first Picture is a value from before the decode, so the cache has to be asked again
        // for the result.
        picture = PictureCache::thumbnail(text, attachmentThumbnailSide);
    }
    EXPECT_FALSE(picture.pending);
    return picture;
}

TEST(ChatPageAttachment, ThumbnailOrIconAndAnEscapedName)
{
    auto attachment = core::connect::ChatMessageAttachmentSharedPtr::create();
    attachment->id = 12;
    attachment->fileName = QStringLiteral("<b>scan</b>.pdf");
    // Without a thumbnail the file's icon is embedded as PNG data. The thumbnail made below is a
    // JPEG, so the type in the data URL tells which of the two is shown.
    const QString icon = attachmentToHtml(attachment, QStringLiteral("u-1"));
    // The href is the path that ChatPageLink::parse splits into the uuid "u-1" and the attachment
    // id "12".
    EXPECT_TRUE(icon.startsWith(
        QStringLiteral("<a class='attachment2' id='attachment_u-1_12' href='/attachment/u-1/12'>")));
    EXPECT_TRUE(icon.contains(QStringLiteral("&lt;b&gt;scan&lt;/b&gt;.pdf")));
    EXPECT_TRUE(icon.contains(QStringLiteral("src='data:image/png;base64,")));

    // Twice as wide as high, so that the final 74 by 37 proves the proportions are kept when the
    // picture is scaled down.
    QImage image(200, 100, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG");
    attachment->thumbnail = QString::fromLatin1(bytes.toBase64());
    // Until the thumbnail is decoded, off the GUI thread, the icon stands in,
    // marked for the pane to put the picture in.
    const QString waiting = attachmentToHtml(attachment, QStringLiteral("u-1"));
    EXPECT_TRUE(waiting.contains(QStringLiteral("data-thumbnail='")));
    EXPECT_TRUE(waiting.contains(QStringLiteral("src='data:image/png;base64,")));
    const PictureCache::Picture decoded = pageThumbnailWhenDecoded(attachment->thumbnail);
    // The mark holds the cache's key. The decoded signal carries the same key, which lets a
    // waiting icon be matched to its finished picture.
    EXPECT_TRUE(waiting.contains(QStringLiteral("data-thumbnail='") + QString::fromLatin1(decoded.key)));
    const QString thumb = attachmentToHtml(attachment, QStringLiteral("u-1"));
    EXPECT_FALSE(thumb.contains(QStringLiteral("data-thumbnail")));
    EXPECT_TRUE(thumb.contains(QStringLiteral("src='data:image/jpeg;base64,")));
    EXPECT_TRUE(thumb.contains(QStringLiteral("width='74' height='37'")));
}

// A peer's thumbnail naming a picture of 10000×10000 in a few hundred KB:
// refused from its header, the file's icon shown, and the page built again
// decodes nothing again.
TEST(ChatPageAttachment, AHugeThumbnailIsRefusedFromItsHeaderOnceForEveryBuildOfThePage)
{
    auto attachment = core::connect::ChatMessageAttachmentSharedPtr::create();
    attachment->id = 13;
    attachment->fileName = QStringLiteral("scan.png");
    attachment->thumbnail = QString::fromLatin1(kivo::test::largeSolidPng(10000, 10000).toBase64());
    // Both counters run on across tests, so only their change from here on is compared.
    const quint64 before = BoundedImageReader::headersRead();
    const quint64 guiThreadReads = BoundedImageReader::guiThreadReads();
    QStringList pages;
    const qint64 growth = kivo::test::peakGrowthOf([&] {
        // Three builds come before the decode has ended and three after it. A single header read
        // for the six shows that requests still pending share one decode, and that the refusal is
        // remembered as well.
        for (int build = 0; build < 3; ++build)
            pages << attachmentToHtml(attachment, QStringLiteral("u-2"));
        EXPECT_TRUE(pageThumbnailWhenDecoded(attachment->thumbnail).image.isNull());
        for (int build = 0; build < 3; ++build)
            pages << attachmentToHtml(attachment, QStringLiteral("u-2"));
    });
    // A negative growth means that the peak could not be measured, and the limit is then skipped.
    // Decoded at four bytes a pixel, 10000 by 10000 would need 400,000,000 bytes, well beyond the
    // 64 MB allowed.
    if (growth >= 0)
        EXPECT_LT(growth, 64 * 1024 * 1024) << "decoded whole it takes 400 MB";
    EXPECT_EQ(BoundedImageReader::headersRead() - before, 1u);
    // The header is read once, but not on the GUI thread, so building the page does not wait for
    // it.
    EXPECT_EQ(BoundedImageReader::guiThreadReads(), guiThreadReads);
    for (const QString& page : pages) {
        EXPECT_TRUE(page.contains(QStringLiteral("src='data:image/png;base64,")));
        EXPECT_FALSE(page.contains(QStringLiteral("width='10000'")));
    }
    EXPECT_FALSE(pages.last().contains(QStringLiteral("data-thumbnail"))) << "refused: the icon stays";
}

TEST(ChatPageEvent, EscapedAndRenamedForCareTeams)
{
    // An empty event gives an empty string and not an empty paragraph, so nothing is added to the
    // page.
    EXPECT_EQ(chatEventToHtml(QString(), false), QString());
    EXPECT_EQ(chatEventToHtml(QStringLiteral("<b>A</b> left the conversation."), true),
              QStringLiteral("<p class='chat_event'>&lt;b&gt;A&lt;/b&gt; left the Care Team.</p>"));
}

TEST(ChatPageTemplate, FillsInOnePass)
{
    // The value of "a" is itself "${b}" and comes out unfilled although "b" has a value, so
    // inserted values are not scanned again. A name without a value, "c", stays as written.
    EXPECT_EQ(fillTemplate(QStringLiteral("${a}-${b}-${c}"), {{QStringLiteral("a"), QStringLiteral("${b}")},
                                                              {QStringLiteral("b"), QStringLiteral("2")}}),
              QStringLiteral("${b}-2-${c}"));
    EXPECT_EQ(htmlUnescape(QStringLiteral("&amp; &lt;&gt;&apos;&quot;")), QStringLiteral("& <>'\""));
    // The index does not rise with the size: 2 is the large font and 3 the small one.
    EXPECT_EQ(fontSizeIndexToCssClass(3), QStringLiteral("font-small"));
    EXPECT_EQ(fontSizeIndexToCssClass(2), QStringLiteral("font-large"));
}

TEST(ChatPageLinks, EachLinkAsksForOneThing)
{
    // An attachment path is split at its last slash, so "a/b" survives as a uuid with 12 as the
    // id. A page path lacking a part gives None. Of the other schemes, http, https and mailto
    // count as External, while file, ftp, javascript and smb are Refused.
    const struct
    {
        QString url;
        ChatPageLink::Kind kind;
        QString first;
        QString second;
    } cases[] = {
        {"/attachment/U/12", ChatPageLink::Attachment, "U", "12"},
        {"/attachment/a/b/12", ChatPageLink::Attachment, "a/b", "12"},
        {"/attachment/nothing", ChatPageLink::None, {}, {}},
        {"/acknowledge/U", ChatPageLink::Acknowledge, "U", {}},
        {"/showmessagessince/7", ChatPageLink::ShowMessagesSince, "7", {}},
        {"/showearlerunread/", ChatPageLink::ShowEarlierUnread, {}, {}},
        {"/loadpreviousmessages/", ChatPageLink::LoadPreviousMessages, {}, {}},
        {"/respond/K", ChatPageLink::Respond, "K", {}},
        {"/reportmeasurement/glucose/U", ChatPageLink::ReportMeasurement, "glucose", "U"},
        {"/reportmeasurement/glucose", ChatPageLink::None, {}, {}},
        {"https://x.org", ChatPageLink::External, {}, {}},
        {"http://x.org", ChatPageLink::External, {}, {}},
        {"mailto:a@b.com", ChatPageLink::External, {}, {}},
        {"file:///etc/passwd", ChatPageLink::Refused, {}, {}},
        {"ftp://x.org", ChatPageLink::Refused, {}, {}},
        {"javascript:alert(1)", ChatPageLink::Refused, {}, {}},
        {"smb://host/share", ChatPageLink::Refused, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url.toStdString());
        const ChatPageLink link = ChatPageLink::parse(QUrl(c.url));
        EXPECT_EQ(link.kind, c.kind);
        EXPECT_EQ(link.first, c.first);
        EXPECT_EQ(link.second, c.second);
    }
    // The page writes www addresses into the href as typed, without a scheme, so it has to be
    // added here before the address can be opened.
    EXPECT_EQ(ChatPageLink::parse(QUrl(QStringLiteral("www.x.com"))).url,
              QUrl(QStringLiteral("http://www.x.com")));
}

// With emoticons on, emoji of a message become pictures from file URLs after
// the escaping, and a text of emoji alone is marked to be drawn larger; off,
// they stay characters.
TEST(ChatPageEmoji, EmojiBecomePicturesOnlyWhileEmoticonsAreOn)
{
    const InstalledEmoji emoji;
    const QString grin = QString::fromUtf8("\xF0\x9F\x98\x80");
    // Picture files are named by the code point in upper-case hex: U+1F600 is looked up as
    // 1F600.svg.
    const QString url = QUrl::fromLocalFile(emoji.path()).toString(QUrl::FullyEncoded) + QStringLiteral("1F600.svg");

    bool highlighted = false;
    bool only = false;
    // Text beside the emoji, even escaped markup, keeps the picture at 24 pixels and the flag
    // false. On its own, the same emoji is drawn at 96 and sets the flag.
    EXPECT_EQ(plainTextToHtmlAnchors(QStringLiteral("<b>") + grin, {}, &highlighted, &only, true),
              QStringLiteral("&lt;b&gt;<img src=\"%1\" width=24 height=24 style=\"vertical-align:middle;\"/>")
                  .arg(url));
    EXPECT_FALSE(only);
    EXPECT_EQ(plainTextToHtmlAnchors(grin, {}, &highlighted, &only, true),
              QStringLiteral("<img src=\"%1\" width=96 height=96 style=\"vertical-align:middle;\"/>").arg(url));
    EXPECT_TRUE(only);
    // The previous call left the flag true; it is cleared so that the check below sees only what
    // the next call does.
    only = false;
    EXPECT_EQ(plainTextToHtmlAnchors(grin, {}, &highlighted, &only, false), grin);
    EXPECT_FALSE(only);
    // An emoji in an address is a picture in the link's text, never inside its href.
    EXPECT_EQ(plainTextToHtmlAnchors(QStringLiteral("http://x.org/") + grin + QStringLiteral("a"), {}, &highlighted,
                                     &only, true),
              QStringLiteral("<a href=\"http://x.org/%F0%9F%98%80a\">http://x.org/<img src=\"%1\" width=24 "
                             "height=24 style=\"vertical-align:middle;\"/>a</a>")
                  .arg(url));

    ChatMessage message;
    message.fromUserId = QStringLiteral("B2");
    message.text = grin;
    MessageContext context;
    context.emoticonsEnabled = true;
    // The flag from plainTextToHtmlAnchors ends up as a class on the message's text, and is
    // missing when emoticons are off although the text is the same.
    EXPECT_TRUE(messageToHtml(message, context).html.contains(QStringLiteral("message-text has-only-emojis")));
    context.emoticonsEnabled = false;
    EXPECT_FALSE(messageToHtml(message, context).html.contains(QStringLiteral("has-only-emojis")));
}

} // namespace
} // namespace kivo::test
