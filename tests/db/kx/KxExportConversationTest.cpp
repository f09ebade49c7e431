// A conversation as the RTF document sent to an archive or an EMR, on a
// migrated file: the exact bytes, the choice of messages, escaping and the
// file on disk.
#include "duvoz/duvoz/controller/kivostor/KxExportConversation.h"
#include "duvoz/duvoz/dao/chat/KxChatMessageDao.h"

#include "KxTableTest.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <string>

using namespace kivo::test;
using kx::ExportConversation;
using List = ExportConversation::ConversationMessageList;

namespace {

// 14:05 on 7 March 2020, UTC.
constexpr int t0 = 1583589900;
// 78 bytes, two full lines of the picture.
const char* const thumbnail78 =
    "CzBVep/E6Q4zWH2ix+wRNluApcrvFDleg6jN8hc8YYar0PUaP2SJrtP4HUJnjLHW+yBFao+02f4jSG2St9wBJktwlbrfBClOc5i94gcs";

// Every piece of a message block, every escape and the order by time.
const char* const golden = R"({\rtf1\ansi\deff0{\fonttbl{\f0\fnil\fcharset0 Arial;}}
{\colortbl ;\red102\green102\blue102;}
\f0\fs28 re: Ward 3 \{night\}\fs24\par\par \pard \b \u197?ng, Zo\u235?\b0  Path C:\\temp \{x\}\par next\par \par last)"
                           "\r"
                           R"(cr \u10003? \u-10179?\u-8704?\par \fs22\cf1 Mar 07 2020, 02:05 PM\fs24\cf0\par\par \pard \i Bob joined
\{group\}\i0 \pard \b unknown\b0  see scan\par \i File attached:\i0  scan\{1\}.jpg\par {\pict\jpegblip
0b30557a9fc4e90e33587da2c7ec11365b80a5caef14395e83a8cdf2173c6186abd0f51a3f6489
aed3f81d42678cb1d6fb20456a8fb4d9fe23486d92b7dc01264b7095badf04294e7398bde2072c

}
\par \fs22\cf1 Mar 07 2020, 02:07 PM\fs24\cf0\par\par \pard \b \u197?ng, Zo\u235?\b0  This message has been recalled\par \fs22\cf1 Mar 07 2020, 02:08 PM\fs24\cf0\par\par \pard \b \u197?ng, Zo\u235?\b0  the form\par \i File attached:\i0  \par \fs22\cf1 Mar 07 2020, 02:10 PM\fs24\cf0\par\par })";

// Gives the export tests a fixed world: UTC as the local time zone, one known sender, and helpers
// that write message and attachment rows with chosen uuids and times. The time zone belongs to the
// whole process, so what SetUp changes TearDown has to put back, or later tests would run in UTC.
class KxExportConversationTest : public KxTableTest
{
protected:
    void SetUp() override
    {
        KxTableTest::SetUp();
        // The times are local: the golden bytes are those of UTC.
        const char* tz = std::getenv("TZ");
        // Copied into a string because the pointer from getenv may no longer be valid once setenv
        // has run. The separate flag tells a variable that was unset from one that was empty.
        m_savedTz = tz ? tz : std::string();
        m_hadTz = tz != nullptr;
        setenv("TZ", "UTC", 1);
        // Makes the C library read TZ again; without it the local time functions may go on using
        // the earlier zone.
        tzset();
        qtExec(QStringLiteral("INSERT INTO kivo_user (kivo_id, email, first_name, last_name, status) "
                              "VALUES ('k-zoe', 'zoe@x', ?, ?, 'active')"),
               {QStringLiteral("Zo\u00eb"), QStringLiteral("\u00c5ng")});
    }
    void TearDown() override
    {
        // A variable that did not exist before is removed rather than set to an empty text, which
        // would itself choose a time zone.
        if (m_hadTz)
            setenv("TZ", m_savedTz.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
        KxTableTest::TearDown();
    }

    int conversation(const std::string& uuid, const std::string& subject)
    {
        const kx::Conversation stored =
            kx::ConversationDao::insert("k-zoe", subject, kx::Conversation::NoBroadcast, uuid, kx());
        EXPECT_GT(stored.id, 0);
        return stored.id;
    }
    void message(int conversationId, const QString& uuid, int timestamp, const QString& text,
                 const QString& from = QStringLiteral("k-zoe"), int type = 0, int hasAttachment = 0,
                 int recalled = 0, int deleted = 0)
    {
        // The bound order follows the columns, not the parameters: the sender comes before the
        // text and time, and deleted before recalled. The integers would be accepted in any order,
        // so a change here has to keep the two lists in step.
        qtExec(QStringLiteral("INSERT INTO message (conversation_id, uuid, from_user_id, to_user_id, message, "
                              "ack_required, timestamp, read_at, deleted, recall_status, priority, type, "
                              "delivery_status, self_delivery_status, has_attachment) "
                              "VALUES (?, ?, ?, 'k-me', ?, 0, ?, 0, ?, ?, 0, ?, 200, 200, ?)"),
               {conversationId, uuid, from, text, timestamp, deleted, recalled, type, hasAttachment});
    }
    // An attachment belongs to the message with the same uuid, as with m-3 and m-4 in the fixture.
    // The thumbnail is base64 text, which the document shows as hex digits.
    void attachment(const QString& uuid, const QString& fileName, const QString& thumbnail)
    {
        qtExec(QStringLiteral("INSERT INTO message_attachment (uuid, url, mime, file_name, thumbnail) "
                              "VALUES (?, 'u', 'image/jpeg', ?, ?)"),
               {uuid, fileName, thumbnail});
    }

    // The conversation of the golden document, stored out of time order.
    int fixture()
    {
        const int id = conversation("c-1", "Ward 3 {night}");
        // No user row exists for k-ghost, so the document names the sender "unknown". The picture
        // of 78 bytes becomes 156 hex digits, two lines of 78.
        message(id, QStringLiteral("m-3"), t0 + 120, QStringLiteral("see scan"), QStringLiteral("k-ghost"), 0, 1);
        attachment(QStringLiteral("m-3"), QStringLiteral("scan{1}.jpg"), QString::fromLatin1(thumbnail78));
        message(id, QStringLiteral("m-1"), t0,
                QStringLiteral("Path C:\\temp {x}\r\nnext\n\nlast\rcr \u2713 ") + QString::fromUtf8("\xF0\x9F\x98\x80"));
        // Flagged as having an attachment but without an attachment row: the document still says
        // "File attached:" and leaves the name empty.
        message(id, QStringLiteral("m-6"), t0 + 300, QStringLiteral("the form"), QStringLiteral("k-zoe"), 0, 1);
        // A message of type 1 is printed in italics without sender or time, and its line break
        // stays a plain line feed instead of becoming \par.
        message(id, QStringLiteral("m-2"), t0 + 60, QStringLiteral("Bob joined\n{group}"), QStringLiteral("k-zoe"), 1);
        // A recalled message keeps its place, sender and time, but a fixed sentence replaces the
        // text, and its attachment is left out.
        message(id, QStringLiteral("m-4"), t0 + 180, QStringLiteral("secret"), QStringLiteral("k-zoe"), 0, 1, 2);
        attachment(QStringLiteral("m-4"), QStringLiteral("secret.pdf"), QString::fromLatin1(thumbnail78));
        // A deleted message is skipped entirely, so the golden document goes from 02:08 PM to
        // 02:10 PM.
        message(id, QStringLiteral("m-5"), t0 + 240, QStringLiteral("deleted"), QStringLiteral("k-zoe"), 0, 0, 0, 1);
        return id;
    }

    // Output goes into a temporary directory of this test's own, which is removed together with
    // the fixture object.
    QTemporaryDir m_files;

private:
    std::string m_savedTz;
    bool m_hadTz = false;
};

TEST_F(KxExportConversationTest, AConversationBecomesTheGoldenDocumentAndItsFileHasCrLf)
{
    fixture();
    // An empty message list selects the whole conversation by its uuid.
    const std::string document = ExportConversation::toRtf(List{"c-1", {}});
    EXPECT_EQ(document, golden);
    // The word is both the text of the recalled message and part of its attachment's name, so one
    // search covers both.
    EXPECT_EQ(document.find("secret"), std::string::npos);
    EXPECT_EQ(document.find("deleted"), std::string::npos);

    const std::string path = m_files.filePath(QStringLiteral("c.rtf")).toStdString();
    ASSERT_TRUE(ExportConversation::toRtf(List{"c-1", {}}, path));
    QFile file(QString::fromStdString(path));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    const auto lineFeeds = std::count(document.begin(), document.end(), '\n');
    // The file gains one byte for each line feed, 8 in the golden document. The lone carriage
    // return adds nothing, since it is not a line break to convert.
    EXPECT_EQ(static_cast<size_t>(bytes.size()), document.size() + static_cast<size_t>(lineFeeds));
    EXPECT_EQ(bytes.toStdString(), ExportConversation::withCrLf(document));
    // Neither the group nor other users may read the file, as it holds a conversation.
    EXPECT_EQ(file.permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);

    // A file already there is never written through.
    EXPECT_FALSE(ExportConversation::toRtf(List{"c-1", {}}, path));
}

TEST_F(KxExportConversationTest, ListedMessagesWinAndTheHeadingIsTheEarliestMessagesConversation)
{
    fixture();
    // This conversation is created later but its message is a minute earlier than the fixture's
    // first. The heading can therefore be seen to follow the message time, not the order of
    // creation.
    const int other = conversation("c-2", "Other ward");
    message(other, QStringLiteral("o-1"), t0 - 60, QStringLiteral("elsewhere"));
    const int untitled = conversation("c-3", "");
    message(untitled, QStringLiteral("u-1"), t0, QStringLiteral("plain"));

    // In the first case m-2 comes before m-6 although it is listed after it, so output follows
    // time, not the list. Unknown uuids are passed over. In the second case o-1 at 02:04 PM is
    // earlier than m-2, so its conversation supplies the heading. When no message is left the
    // result is an empty string, not an empty document.
    const struct
    {
        const char* name;
        List list;
        std::string expected;
    } cases[] = {
        {"listed, conversation ignored",
         {"c-3", {"m-6", "m-2", "nope", "\"); DROP TABLE message; --"}},
         "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fnil\\fcharset0 Arial;}}\n{\\colortbl "
         ";\\red102\\green102\\blue102;}\n\\f0\\fs28 re: Ward 3 \\{night\\}\\fs24\\par\\par \\pard \\i Bob "
         "joined\n\\{group\\}\\i0 \\pard \\b \\u197?ng, Zo\\u235?\\b0  the form\\par \\i File attached:\\i0  "
         "\\par \\fs22\\cf1 Mar 07 2020, 02:10 PM\\fs24\\cf0\\par\\par }"},
        {"two conversations: the earliest message's heading",
         {"", {"m-2", "o-1"}},
         "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fnil\\fcharset0 Arial;}}\n{\\colortbl "
         ";\\red102\\green102\\blue102;}\n\\f0\\fs28 re: Other ward\\fs24\\par\\par \\pard \\b \\u197?ng, "
         "Zo\\u235?\\b0  elsewhere\\par \\fs22\\cf1 Mar 07 2020, 02:04 PM\\fs24\\cf0\\par\\par \\pard \\i Bob "
         "joined\n\\{group\\}\\i0 }"},
        {"no subject, no heading",
         {"c-3", {}},
         "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fnil\\fcharset0 Arial;}}\n{\\colortbl "
         ";\\red102\\green102\\blue102;}\n\\pard \\b \\u197?ng, Zo\\u235?\\b0  plain\\par \\fs22\\cf1 Mar 07 "
         "2020, 02:05 PM\\fs24\\cf0\\par\\par }"},
        {"nothing named", {"", {}}, ""},
        {"no such conversation", {"c-9", {}}, ""},
        {"only unknown or deleted messages", {"", {"nope", "m-5"}}, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ExportConversation::toRtf(c.list), c.expected) << c.name;
    // The uuid containing SQL was handled as a plain value: the table still has its 8 rows, six
    // from the fixture and one for each of the other two conversations.
    EXPECT_EQ(qtCount(QStringLiteral("message")), 8);

    const std::string path = m_files.filePath(QStringLiteral("empty.rtf")).toStdString();
    // With nothing to export the call reports false and must not leave an empty file behind.
    EXPECT_FALSE(ExportConversation::toRtf(List{"c-9", {}}, path));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(path)));
}

TEST_F(KxExportConversationTest, EveryTextIsEscapedForRtf)
{
    const struct
    {
        const char* utf8;
        const char* rtf;
    } cases[] = {
        {"plain", "plain"},
        {"a\\b{c}d", "a\\\\b\\{c\\}d"},
        {"{\\field{\\*\\fldinst HYPERLINK x}}", "\\{\\\\field\\{\\\\*\\\\fldinst HYPERLINK x\\}\\}"},
        {"caf\xC3\xA9", "caf\\u233?"},
        {"\xE2\x82\xAC" "5", "\\u8364?5"},
        {"\xEF\xBF\xBF", "\\u-1?"},
        {"\xF0\x9F\x98\x80", "\\u-10179?\\u-8704?"},
        {"bad\xFF", "bad\\u-3?"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ExportConversation::escape(c.utf8), c.rtf) << c.utf8;
}

} // namespace
