// Every field of a received envelope that the program shows or acts on,
// with where its value comes from, read against the sources: a field the
// engine starts reading fails here until the table says where it comes from,
// and no person, address, role or picture address is taken from a writer's
// words. Beside them, every download of an address, with whose address it is.
#include "ProgramSources.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QSet>
#include <QStringList>

#include <algorithm>
#include <iterator>

namespace {

using kivo::test::programLinesMatching;
using kivo::test::programSource;

enum class Kind {
    Party,  // who wrote it, whom it is about or for, a role: a person the user is shown or that is acted for
    Url,    // an address something could be fetched from
    Time,   // when
    Id,     // a message, conversation or invitation id, or ids the writer names in his own account
    Text,   // words and data the writer wrote, shown as his
    Choice, // a word or number from a fixed set
    FileName, // a name on the service's file server, or a name to save under
};

enum class Source {
    ProvenSender,  // the SIP layer's proven sender (its From, or the service's "X-sender")
    Service,       // the service's records (the directory) or its own word
    OwnCopy,       // read only on the user's own copy of what he sent
    Checked,       // taken only where the proven sender is party to what it names
    Bounded,       // the writer's claim, bounded by what this device saw
    WritersWord,   // the writer's own words, shown or acted on as his
    EnginesOwnRow, // the engine's own row of a message that waits (what it proved before)
};

enum class Use { Shown, ActedOn, Kept };

struct Field
{
    const char* envelope;
    const char* key;
    Kind kind;
    Source source;
    Use use;
    const char* how;
};

// The envelopes a colleague writes and the chat engine reads: a chat
// message ("extended-im"), its attachments, the text of a participants-
// changed event, and an invitation.
const Field kFields[] = {
    {"any", "Message", Kind::Choice, Source::WritersWord, Use::ActedOn, "the envelope of a binary message"},
    {"any", "Command", Kind::Choice, Source::WritersWord, Use::ActedOn, "which receiver takes it"},
    {"any", "Subject", Kind::Choice, Source::WritersWord, Use::ActedOn, "which receiver takes it"},
    {"any", "Data", Kind::Choice, Source::WritersWord, Use::ActedOn, "the envelope's content"},

    {"chat message", "messageId", Kind::Id, Source::WritersWord, Use::ActedOn,
     "its own id; a second message under a stored id is not stored"},
    {"chat message", "conversationUuid", Kind::Id, Source::Checked, Use::ActedOn,
     "files it only into a conversation of its sender's, or of the group or chat it went to"},
    {"chat message", "toUserId", Kind::Party, Source::OwnCopy, Use::ActedOn,
     "the recipient of the user's own copy"},
    {"chat message", "createdAt", Kind::Time, Source::Bounded, Use::Shown,
     "its lifetime; shown and ordered no later than it came, never a line of its history"},
    {"chat message", "recipientType", Kind::Choice, Source::WritersWord, Use::ActedOn,
     "which look-up to ask the service first; the service answers what the id is"},
    {"chat message", "conversationSubject", Kind::Text, Source::WritersWord, Use::Shown, "its subject"},
    {"chat message", "text", Kind::Text, Source::WritersWord, Use::Shown, "its text"},
    {"chat message", "requiresAcknowledgement", Kind::Choice, Source::WritersWord, Use::ActedOn,
     "asks the user to acknowledge"},
    {"chat message", "type", Kind::Choice, Source::WritersWord, Use::ActedOn, "text, event or announcement"},
    {"chat message", "priority", Kind::Choice, Source::WritersWord, Use::Shown,
     "normal, urgent, ASAP or FYI"},
    {"chat message", "responseToMessageId", Kind::Id, Source::Checked, Use::ActedOn,
     "marks only the user's message of the same conversation sent to its sender, or to a group or chat "
     "holding him"},
    {"chat message", "payload", Kind::Text, Source::WritersWord, Use::Shown, "a measurement or its request"},
    {"chat message", "attachments", Kind::Text, Source::WritersWord, Use::Shown, "the attachments below"},

    {"attachment", "mime", Kind::Choice, Source::WritersWord, Use::Shown, "the kind of file"},
    {"attachment", "fileName", Kind::FileName, Source::WritersWord, Use::Shown,
     "the name it is shown and saved under, made safe for the file system"},
    {"attachment", "url", Kind::FileName, Source::WritersWord, Use::ActedOn,
     "a file name the service's own file server is asked for (get_file), never fetched as an address"},
    {"attachment", "thumbnail", Kind::Text, Source::WritersWord, Use::Shown,
     "a picture decoded within its bound"},
    {"attachment", "key", Kind::Text, Source::WritersWord, Use::ActedOn, "the file's key"},
    {"attachment", "encryptionMethod", Kind::Choice, Source::WritersWord, Use::ActedOn, "the file's cipher"},
    {"attachment", "size", Kind::Choice, Source::WritersWord, Use::Shown, "its size"},
    {"attachment", "checksum", Kind::Id, Source::WritersWord, Use::ActedOn, "checks the downloaded file"},

    {"participants-changed event", "added", Kind::Id, Source::WritersWord, Use::Shown,
     "whom its sender says he added, named from the directory"},
    {"participants-changed event", "removed", Kind::Id, Source::WritersWord, Use::Shown,
     "whom its sender says he removed, named from the directory"},

    {"invitation", "invitation_uuid", Kind::Id, Source::WritersWord, Use::ActedOn,
     "the invitation the user's answer names to the service"},
    {"invitation", "invitation_url", Kind::Url, Source::WritersWord, Use::Kept,
     "kept with the invitation; never shown, never fetched"},

    {"waiting message", "to", Kind::Party, Source::EnginesOwnRow, Use::ActedOn,
     "the recipient it was proven for"},
    {"waiting message", "from", Kind::Party, Source::EnginesOwnRow, Use::ActedOn, "its proven sender"},
    {"waiting message", "data", Kind::Text, Source::EnginesOwnRow, Use::ActedOn, "its envelope's content"},
};

// What a writer puts in and the program does not read, with what it takes
// instead.
struct Unread
{
    const char* key;
    const char* instead;
};
const Unread kUnread[] = {
    {"sender_info", "the inviter is the proven sender, shown as the directory holds him"},
    {"originatorKivoId", "who changed the participants is the event's proven sender"},
};

// Where the engine reads what a colleague wrote; reads of the SIP headers
// are the header rules' (SipHeaderRules).
const char* const kReaders[] = {
    "core/connect/RiruDodevarReceiving.cpp",
    "core/connect/RiruDodevarEvents.cpp",
    "models/ChatMessageAttachment.cpp",
};

// The receivers of what the SIP layer hands on, and whose envelopes each
// takes: only the chat engine takes a colleague's, field by field above.
struct Receiver
{
    const char* file;
    const char* takes;
};
const Receiver kReceivers[] = {
    {"core/connect/RiruDodevar.cpp", "a colleague's chat messages and invitations, by the fields above"},
    {"session/SessionServices.cpp",
     "change notifications and census lists: the service's, an archive server's of the user's own groups for "
     "its uploads, and the installer's census senders"},
    {"core/kivostor/KivoStorClient.cpp", "the answer of the archive server the request went to"},
    {"debug/dashboard/KivoStorStatusQueryWidget.cpp",
     "a developer tool's view of the answer of the archive server it asked"},
};

bool isWritersPartyOrAddress(const Field& field)
{
    return (field.kind == Kind::Party || field.kind == Kind::Url) && field.use != Use::Kept &&
           (field.source == Source::WritersWord || field.source == Source::Bounded);
}

// No person, address, role or picture address the program shows or acts on
// is the writer's word; a time the writer claims is bounded.
TEST(EveryFieldOfAReceivedEnvelope, ComesFromTheProvenSenderTheServiceOrIsBoundedAsTheWritersWord)
{
    QSet<QString> keys;
    for (const Field& field : kFields) {
        const QString where =
            QStringLiteral("%1 \"%2\"").arg(QLatin1String(field.envelope), QLatin1String(field.key));
        EXPECT_FALSE(keys.contains(QLatin1String(field.key)) &&
                     QLatin1String(field.envelope) != QLatin1String("any"))
            << where.toStdString() << " is listed twice";
        keys.insert(QLatin1String(field.key));
        EXPECT_FALSE(isWritersPartyOrAddress(field))
            << where.toStdString() << ": a person, address or picture address taken from the writer's words ("
            << field.how << ")";
        if (field.kind == Kind::Time)
            EXPECT_EQ(int(field.source), int(Source::Bounded)) << where.toStdString();
        if (field.source == Source::OwnCopy || field.source == Source::EnginesOwnRow)
            EXPECT_NE(int(field.use), int(Use::Shown)) << where.toStdString();
    }
    for (const Unread& unread : kUnread)
        EXPECT_FALSE(keys.contains(QLatin1String(unread.key))) << unread.key;
}

// Every key the engine reads of an envelope is a field above, and every
// field above is read: a new reading fails here until the table says where
// its value comes from.
TEST(EveryFieldOfAReceivedEnvelope, IsTheListOfWhatTheEngineReads)
{
    QSet<QString> listed;
    for (const Field& field : kFields)
        listed.insert(QLatin1String(field.key));
    QSet<QString> unread;
    for (const Unread& u : kUnread)
        unread.insert(QLatin1String(u.key));

    // Reads of an envelope's maps (never of its SIP headers, "extraHeaders").
    static const QRegularExpression reading(QStringLiteral(
        R"re(\b(?:data|event|message|root|kept|map)\s*\.\s*value\s*\(\s*Q(?:StringLiteral|Latin1String)\s*\(\s*"([^"]+)")re"));
    static const QRegularExpression userFromBody(QStringLiteral(R"(\bKivoUser\s*::\s*fromMap\b)"));
    QSet<QString> read;
    for (const char* path : kReaders) {
        const QString source = programSource(QLatin1String(path));
        ASSERT_FALSE(source.isEmpty()) << path;
        auto matches = reading.globalMatch(source);
        while (matches.hasNext()) {
            const QRegularExpressionMatch match = matches.next();
            const QString key = match.captured(1);
            const int line = source.left(match.capturedStart()).count(QLatin1Char('\n')) + 1;
            read.insert(key);
            EXPECT_TRUE(listed.contains(key))
                << path << ":" << line << " reads \"" << key.toStdString()
                << "\" of what a colleague wrote, which no row says where it comes from";
            EXPECT_FALSE(unread.contains(key))
                << path << ":" << line << " reads \"" << key.toStdString() << "\"";
        }
        // A person built from a body is the writer's word on who he is.
        EXPECT_FALSE(source.contains(userFromBody)) << path << " builds a person from what a colleague wrote";
    }
    for (const QString& key : listed)
        EXPECT_TRUE(read.contains(key)) << "\"" << key.toStdString() << "\" is read nowhere";
}

// Every receiver of what the SIP layer hands on is listed with whose
// envelopes it takes.
TEST(EveryFieldOfAReceivedEnvelope, ReachesOnlyTheReceiversListed)
{
    const QStringList connections = programLinesMatching(
        QRegularExpression(QStringLiteral(R"(&KivoSip::(?:binaryMessageReceived|messageReceived)\b)")));
    ASSERT_FALSE(connections.isEmpty());
    QSet<QString> files;
    for (const QString& at : connections) {
        const QString file = at.section(QLatin1Char(':'), 0, 0);
        files.insert(file);
        const bool listed = std::any_of(std::begin(kReceivers), std::end(kReceivers),
                                        [&](const Receiver& r) { return file == QLatin1String(r.file); });
        EXPECT_TRUE(listed) << at.toStdString() << " hears received envelopes; say whose it takes";
    }
    for (const Receiver& receiver : kReceivers)
        EXPECT_TRUE(files.contains(QLatin1String(receiver.file))) << receiver.file << " hears nothing";
}

// Every download of an address the program makes, with where the address
// comes from: a picture's passes the avatar provider's one test that it is
// the service's own, whoever wrote it; the update package is the one the
// service's login reply offers. A new download of an address fails here
// until it says whose address it fetches.
TEST(EveryDownloadOfAnAddress, IsThePicturesRuleOrTheServicesOffer)
{
    struct Caller
    {
        const char* file;
        const char* address;
    };
    const Caller callers[] = {
        {"gui/connect/models/AvatarProvider.cpp",
         "a picture's, queued only once scheduleRequestForAvatar found it the service's own"},
        {"application/KivoApplicationUpdates.cpp", "the update package of the service's login reply"},
    };
    const QStringList calls =
        programLinesMatching(QRegularExpression(QStringLiteral(R"((\.|->)\s*downloadUrl\s*\()")));
    ASSERT_FALSE(calls.isEmpty());
    for (const QString& at : calls) {
        const QString file = at.section(QLatin1Char(':'), 0, 0);
        const bool listed = std::any_of(std::begin(callers), std::end(callers),
                                        [&](const Caller& c) { return file == QLatin1String(c.file); });
        EXPECT_TRUE(listed) << at.toStdString() << " downloads an address; say whose it is";
    }
    // The picture rule stands where every picture's download is queued.
    const QString avatars = programSource(QStringLiteral("gui/connect/models/AvatarProvider.cpp"));
    const int queued = avatars.indexOf(QStringLiteral("void AvatarProvider::scheduleRequestForAvatar("));
    ASSERT_GE(queued, 0);
    const int rule = avatars.indexOf(QStringLiteral("isOwnServerUrl("), queued);
    const int appended = avatars.indexOf(QStringLiteral("m_requests.append("), queued);
    EXPECT_TRUE(rule > queued && appended > rule) << "a picture is queued before the rule is asked";
    EXPECT_EQ(avatars.count(QStringLiteral("m_requests.append(")), 1);
}

} // namespace
