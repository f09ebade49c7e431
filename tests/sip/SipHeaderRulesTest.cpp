// How the headers of a received request are read (one map), which "X-"
// headers of a received message are believed, and from whom, who an address
// names; and the lists, read from the sources, of every header the program
// names, every reading of a request's header or an address, and every way a
// received message enters the SIP layer.

#include "ProgramSources.h"

#include "sip/SipHeaderMap.h"
#include "sip/SipHeaderRules.h"
#include "sip/SipServiceIdentity.h"

#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

const QString me = QStringLiteral("alice");
const QString bob = QStringLiteral("bob");
const QString service = QStringLiteral("notifier");

// Who wrote a message, as the layer proves it.
struct Writer
{
    const char* name;
    QString from;
    QString xSender; // empty: none
    bool fromService;
    bool ownCopy;
    // Which setters of the table it counts as.
    int counts;
};

const Writer writers[] = {
    {"the service's own word", service, QString(), true, false, SipHeaderRules::Service},
    {"the service relaying a colleague", service, bob, true, false, 4},
    {"the service relaying the user", service, me, true, false, SipHeaderRules::OwnCopy},
    {"the user's own copy", me, QString(), false, true, SipHeaderRules::OwnCopy},
    {"a colleague", bob, QString(), false, false, 4},
};

QVariantMap kept(const Writer& writer, QVariantMap headers, const QString& to = me,
                 const SipHeaderRules::RoleHolderLookup& holdsRole = {}, QVariantMap* dropped = nullptr)
{
    if (!writer.xSender.isEmpty())
        headers.insert(QStringLiteral("X-sender"), writer.xSender);
    SipHeaderRules::Writer w;
    w.from = writer.from;
    w.to = to;
    w.me = me;
    w.fromService = writer.fromService;
    w.ownCopy = writer.ownCopy;
    QVariantMap ignored;
    EXPECT_TRUE(SipHeaderRules::keepAllowed(&headers, w, holdsRole, dropped ? dropped : &ignored));
    return headers;
}

// Each header of the allow-list is kept from the writers it names and
// dropped from every other; a header it does not name is dropped from all.
TEST(SipHeaderRules, EachHeaderIsKeptOnlyFromTheWritersThatMaySetIt)
{
    for (const SipHeaderRules::Rule& rule : SipHeaderRules::allowList()) {
        if (rule.setters & SipHeaderRules::WriterRule)
            continue; // below
        const QString name = QString::fromLatin1(rule.name);
        for (const Writer& writer : writers) {
            const QVariantMap headers =
                kept(writer, {{name, QStringLiteral("yes")}, {QStringLiteral("Call-ID"), 1}});
            const bool expected = (rule.setters & writer.counts) != 0;
            EXPECT_EQ(headers.contains(name), expected) << rule.name << " from " << writer.name;
            EXPECT_TRUE(headers.contains(QStringLiteral("Call-ID")));
        }
    }
    for (const Writer& writer : writers) {
        QVariantMap dropped;
        const QVariantMap headers =
            kept(writer, {{QStringLiteral("X-made-up"), QStringLiteral("1")}}, me, {}, &dropped);
        EXPECT_FALSE(headers.contains(QStringLiteral("X-made-up"))) << writer.name;
        EXPECT_TRUE(dropped.contains(QStringLiteral("X-made-up"))) << writer.name;
    }
}

// "X-sender" names the writer only for the service (or the user naming
// herself); "X-redirect" stands only where it names the writer so proven;
// the service is never its own relay's writer.
TEST(SipHeaderRules, TheWriterAndWhereRepliesGoAreTheProvenOnes)
{
    struct Row
    {
        const char* what;
        QString from;
        bool fromService;
        bool ownCopy;
        QVariantMap headers;
        QVariantMap expected;
    };
    const QString xs = QStringLiteral("X-sender");
    const QString xr = QStringLiteral("X-redirect");
    const Row rows[] = {
        {"a colleague naming the service", bob, false, false, {{xs, service}}, {}},
        {"a colleague redirecting to another", bob, false, false, {{xr, QStringLiteral("carol")}}, {}},
        {"a colleague redirecting to himself", bob, false, false, {{xr, bob}}, {{xr, bob}}},
        {"the service relaying bob", service, true, false, {{xs, bob}, {xr, bob}}, {{xs, bob}, {xr, bob}}},
        {"the service relaying bob to carol",
         service,
         true,
         false,
         {{xs, bob}, {xr, QStringLiteral("carol")}},
         {{xs, bob}}},
        {"the user naming herself", me, false, true, {{xs, me}}, {{xs, me}}},
        {"the user naming bob", me, false, true, {{xs, bob}}, {}},
    };
    for (const Row& row : rows) {
        QVariantMap headers = row.headers;
        QVariantMap dropped;
        const SipHeaderRules::Writer writer{row.from, me, me, row.fromService, row.ownCopy};
        ASSERT_TRUE(SipHeaderRules::keepAllowed(&headers, writer, {}, &dropped)) << row.what;
        EXPECT_EQ(headers, row.expected) << row.what;
    }
    QVariantMap headers{{xs, service}};
    QVariantMap dropped;
    EXPECT_FALSE(SipHeaderRules::keepAllowed(&headers, {service, me, me, true, false}, {}, &dropped));
}

// The role a message is carried through: the user's own word, or the copy
// a known holder of that very role sent to it; a colleague's word anywhere
// else, and the word of one the database does not know to hold the role,
// is not taken (it would make his message the user's own, read and silent,
// or turn the user's replies to a role).
TEST(SipHeaderRules, TheSourceUserIsTheUsersOwnOrAKnownHoldersCopyToTheRole)
{
    const QString xsu = QStringLiteral("X-sourceuser");
    // Roles start with "r"; bob holds r1, nobody is known to hold r2.
    const auto holdsRole = [](const QString& role, const QString& holder) {
        return role.startsWith(QLatin1Char('r')) && role == QLatin1String("r1") && holder == bob;
    };
    const Writer dave{"a colleague who holds no role", QStringLiteral("dave"), QString(), false, false, 4};
    const Writer relayedDave{"the service relaying dave", service, QStringLiteral("dave"), true, false, 4};
    struct Row
    {
        const char* what;
        Writer writer;
        QString to;
        QString value;
        bool kept;
    };
    const Row rows[] = {
        {"a colleague to the user, naming a role", writers[4], me, QStringLiteral("r1"), false},
        {"a colleague to a group, naming it", writers[4], QStringLiteral("g1"), QStringLiteral("g1"), false},
        {"a colleague to a group, naming another", writers[4], QStringLiteral("g1"), QStringLiteral("bob"),
         false},
        {"a relayed holder to a role, naming another role", writers[1], QStringLiteral("r1"),
         QStringLiteral("r2"), false},
        {"a relayed holder to a role, naming it", writers[1], QStringLiteral("r1"), QStringLiteral("r1"),
         true},
        {"a holder to a role, naming it", writers[4], QStringLiteral("r1"), QStringLiteral("r1"), true},
        {"a holder to a role, naming it with spaces around", writers[4], QStringLiteral("r1"),
         QStringLiteral(" r1 "), true},
        {"a non-holder to a role, naming it", dave, QStringLiteral("r1"), QStringLiteral("r1"), false},
        {"a relayed non-holder to a role, naming it", relayedDave, QStringLiteral("r1"), QStringLiteral("r1"),
         false},
        {"a holder to a role whose holders nobody knows, naming it", writers[4], QStringLiteral("r2"),
         QStringLiteral("r2"), false},
        {"the user's own copy", writers[3], QStringLiteral("mp9"), QStringLiteral("r9"), true},
        {"the service relaying the user", writers[2], QStringLiteral("g1"), QStringLiteral("bob"), true},
    };
    for (const Row& row : rows) {
        const QVariantMap headers = kept(row.writer, {{xsu, row.value}}, row.to, holdsRole);
        EXPECT_EQ(headers.contains(xsu), row.kept) << row.what;
    }
}

// A request's headers read once, the same way for every reader: a name in
// any letter case or compact form is the program's spelling of it, a value
// comes without the white space around it, and a header that is acted on
// and comes twice in any spelling marks the request for refusal. The form it
// is handed on in reads back the same.
TEST(SipHeaderMap, EveryNameAndValueReadsOneWayAndAnActedOnRepeatIsTold)
{
    const QByteArray huge(64 * 1024, 'h');
    struct Row
    {
        const char* what;
        SipHeaderList arrived;
        const char* asked;
        QByteArray value;
        QList<QByteArray> repeated;
    };
    const Row rows[] = {
        {"the program's spelling", {{"X-group-broadcast", "yes"}}, "X-group-broadcast", "yes", {}},
        {"another letter case", {{"x-group-broadcast", "yes"}}, "X-group-broadcast", "yes", {}},
        {"capitals", {{"X-GROUP-BROADCAST", "yes"}}, "x-Group-Broadcast", "yes", {}},
        {"white space around the value",
         {{"X-group-broadcast", " \tyes \t"}},
         "X-group-broadcast",
         "yes",
         {}},
        {"an empty value", {{"X-nosound", ""}}, "X-nosound", "", {}},
        {"a huge value", {{"X-conversation-uuid", huge}}, "X-conversation-uuid", huge, {}},
        {"twice in two cases",
         {{"X-group-broadcast", "yes"}, {"X-Group-Broadcast", "no"}},
         "X-group-broadcast",
         "yes",
         {"X-group-broadcast"}},
        {"a second lifetime",
         {{"X-Msg-Control", "none"}, {"X-msg-control", "expires=1"}},
         "X-msg-control",
         "none",
         {"X-msg-control"}},
        {"twice alike", {{"X-sender", "bob"}, {"X-sender", "bob"}}, "X-sender", "bob", {"X-sender"}},
        {"a compact Call-ID beside the full one",
         {{"Call-ID", "a"}, {"i", "b"}},
         "call-id",
         "a",
         {"Call-ID"}},
        {"a compact Event", {{"o", "201"}}, "Event", "201", {}},
        {"a header nobody acts on, twice", {{"X-foo", "1"}, {"x-FOO", "2"}}, "X-foo", "1", {}},
        {"Via twice", {{"Via", "a"}, {"Via", "b"}}, "Via", "a", {}},
        {"none", {{"X-nosound", "yes"}}, "X-opened", "", {}},
    };
    for (const Row& row : rows) {
        const SipHeaderMap map(row.arrived);
        EXPECT_EQ(map.value(row.asked), row.value) << row.what;
        EXPECT_EQ(map.contains(row.asked), row.what != QByteArray("none")) << row.what;
        EXPECT_EQ(map.repeated(), row.repeated) << row.what;
        // The form handed on reads the same, whatever spelling asks.
        const QVariantMap handedOn = map.toVariantMap();
        if (QByteArray(row.asked).toLower().startsWith("x-"))
            EXPECT_EQ(SipHeaderMap::value(handedOn, row.asked), QString::fromUtf8(row.value)) << row.what;
        for (const QString& name : handedOn.keys())
            EXPECT_FALSE(name.startsWith(QLatin1String("x-"))) << row.what << ": " << name.toStdString();
    }

    const SipHeaderMap request({{"i", " call-1 "},
                                {"c", "text/plain; charset=UTF-8"},
                                {"CSeq", "12 MESSAGE"},
                                {"x-lower", "2"},
                                {"X-CONVERSATION-UUID", "c-1"}});
    EXPECT_EQ(request.contentType(), QByteArray("text/plain"));
    EXPECT_EQ(request.cseq(), 12);
    const QVariantMap expected{{QStringLiteral("Call-ID"), QStringLiteral("call-1")},
                               {QStringLiteral("Content-Type"), QStringLiteral("text/plain")},
                               {QStringLiteral("CSeq"), 12},
                               {QStringLiteral("X-lower"), QStringLiteral("2")},
                               {QStringLiteral("X-conversation-uuid"), QStringLiteral("c-1")}};
    EXPECT_EQ(request.toVariantMap(), expected);
    // What a stored row or another hand holds of the form: the spelling
    // asked for reads it, and a value that is no text reads as none.
    const QVariantMap stored{{QStringLiteral("X-nosound"), QStringLiteral(" yes ")},
                             {QStringLiteral("X-status"), QVariantList{1, 2}}};
    EXPECT_EQ(SipHeaderMap::value(stored, "x-NOSOUND"), QStringLiteral("yes"));
    EXPECT_EQ(SipHeaderMap::value(stored, "X-status"), QString());
    EXPECT_TRUE(SipHeaderMap::contains(stored, "X-Status"));
}

// A bare id (no scheme, no "@") names a user of the service's domain only
// in the service's own record of a kept item; from the wire it is nobody,
// as an address of another domain is.
TEST(SipServiceIdentity, ABareIdIsAUserOfTheDomainOnlyInTheServicesRecord)
{
    const SipServiceIdentity identity("sip:notifier@example.test", "sip:alice@example.test");
    using Kind = SipServiceIdentity::Party::Kind;
    const auto wire = SipServiceIdentity::AddressOf::Wire;
    const auto record = SipServiceIdentity::AddressOf::ServicesRecord;
    struct Row
    {
        const char* address;
        SipServiceIdentity::AddressOf where;
        Kind kind;
    };
    const Row rows[] = {
        {"notifier", record, Kind::Service},
        {"alice", record, Kind::User},
        {"bob", record, Kind::Colleague},
        {"notifier", wire, Kind::Foreign},
        {"alice", wire, Kind::Foreign},
        {"bob", wire, Kind::Foreign},
        {"sip:notifier@example.test", wire, Kind::Service},
        {"sip:bob@example.test", wire, Kind::Colleague},
        {"sip:bob@example.test", record, Kind::Colleague},
        {"sip:notifier@evil.test", record, Kind::Foreign},
        {"sip:notifier", wire, Kind::Foreign},
        {"sip:notifier", record, Kind::Foreign},
    };
    for (const Row& row : rows)
        EXPECT_EQ(identity.partyOf(row.address, row.where).kind, row.kind)
            << row.address << (row.where == wire ? " from the wire" : " in the service's record");
}

// --- lists read from the sources -------------------------------------------

using Occurrence = kivo::test::ProgramLine;

QList<Occurrence> scan(const QRegularExpression& pattern)
{
    return kivo::test::programCodeMatching(pattern);
}

// Headers of other protocols than SIP.
const char* const notSip[] = {"X-Api-Key", "X-Api-Secret", "X-GNOME-Autostart-enabled"};

// Every "X-" header the program names is in the allow-list, once, with who
// may set it, or is one it only sends (never read where a received message
// is read), or belongs to another protocol: a new header the engine reads
// fails here until the table says who may set it.
TEST(EveryHeaderTheProgramNames, IsInTheAllowListOrOnlySent)
{
    QSet<QString> allowed;
    for (const SipHeaderRules::Rule& rule : SipHeaderRules::allowList()) {
        EXPECT_FALSE(allowed.contains(QString::fromLatin1(rule.name))) << rule.name << " is named twice";
        allowed.insert(QString::fromLatin1(rule.name));
    }
    QSet<QString> sent;
    for (const QString& name : SipHeaderRules::sentOnly()) {
        EXPECT_FALSE(allowed.contains(name)) << name.toStdString() << " is both acted on and only sent";
        sent.insert(name);
    }
    QSet<QString> other;
    for (const char* name : notSip)
        other.insert(QString::fromLatin1(name));

    static const QRegularExpression literal(QStringLiteral(R"re("(X-[A-Za-z0-9-]+)")re"));
    // Where a received message's headers are read.
    static const QRegularExpression reading(
        QStringLiteral(R"re(\b(value|contains)\([^;]*"X-|parseAtTimeFromExtraHeader)re"));
    QList<Occurrence> found = scan(literal);
    // The table itself.
    found.erase(std::remove_if(found.begin(), found.end(),
                               [](const Occurrence& at) {
                                   return at.path.startsWith(QLatin1String("sip/SipHeaderRules."));
                               }),
                found.end());
    ASSERT_GT(found.size(), 40);
    QSet<QString> named;
    for (const Occurrence& at : found) {
        const std::string where =
            QStringLiteral("%1:%2: %3").arg(at.path).arg(at.line).arg(at.code).toStdString();
        auto matches = literal.globalMatch(at.code);
        while (matches.hasNext()) {
            const QString name = matches.next().captured(1);
            named.insert(name);
            EXPECT_TRUE(allowed.contains(name) || sent.contains(name) || other.contains(name))
                << where << "\n  names " << name.toStdString() << ", which no table says who may set";
            if (sent.contains(name))
                EXPECT_FALSE(at.code.contains(reading) &&
                             !at.path.contains(QLatin1String("KxSendMessageWebService")))
                    << where << "\n  reads " << name.toStdString() << ", which the allow-list drops";
        }
    }
    // The tables hold no name the program no longer uses.
    for (const QString& name : allowed + sent + other)
        EXPECT_TRUE(named.contains(name)) << name.toStdString() << " is named nowhere in src/";
}

// The sender (and recipient) of a received message is read from its address
// in one place, SipServiceIdentity::partyOf, by every way a message comes
// in; the only other readings of an id from a SIP address are listed here
// with why they are not a sender's.
TEST(EveryReadingOfAnAddress, OfAReceivedMessageIsTheOneFunction)
{
    struct Reading
    {
        const char* file;
        const char* why;
    };
    const Reading readings[] = {
        {"sip/PjCallback.cpp", "the definition, and the recipient of a MESSAGE this layer sent"},
        {"sip/KivoSip.cpp", "the definition of the layer's own static form"},
        {"sip/RequestFilter.cpp", "ids for the log line of a request it refuses"},
        {"sip/PjCallback.h", "the declaration"},
        {"sip/KivoSip.h", "the declaration"},
    };
    static const QRegularExpression call(QStringLiteral(R"(\bkivoIdFromSipUri\s*\()"));
    for (const Occurrence& at : scan(call)) {
        if (at.path.startsWith(QLatin1String("duvoz/")))
            continue; // kxlib's own, under both
        const bool listed = std::any_of(std::begin(readings), std::end(readings),
                                        [&](const Reading& r) { return at.path == QLatin1String(r.file); });
        EXPECT_TRUE(listed) << at.path.toStdString() << ":" << at.line << ": " << at.code.toStdString()
                            << "\n  reads an id from a SIP address outside SipServiceIdentity::partyOf";
    }
    static const QRegularExpression party(QStringLiteral(R"(\bpartyOf\s*\()"));
    QSet<QString> readers;
    for (const Occurrence& at : scan(party))
        readers.insert(at.path);
    for (const char* door : {"sip/PjCallback.cpp", "sip/KivoSipReceiving.cpp", "sip/EncryptionModule.cpp"})
        EXPECT_TRUE(readers.contains(QLatin1String(door))) << door;
    // A bare id is read as a user of the domain only where the service's own
    // record is read: the kept path, which only the stored-traffic
    // hand-over of the paged download feeds (EveryWayAMessageComesIn).
    static const QRegularExpression record(QStringLiteral(R"(\bAddressOf::ServicesRecord\b)"));
    QStringList recordReaders;
    for (const Occurrence& at : scan(record))
        recordReaders << at.path;
    EXPECT_EQ(recordReaders, (QStringList{QStringLiteral("sip/KivoSipReceiving.cpp"),
                                          QStringLiteral("sip/SipServiceIdentity.cpp")}));
}

// Every reading of a received request's header in src/ goes through the one
// map (SipHeaderMap: the request's headerMap(), or the form it is handed on
// in, read by SipHeaderMap::value): a reading of its own, by name, of the
// raw headers or of belle-sip's, fails here until the table below says why
// it is not a received request's header that a rule or the engine acts on.
TEST(EveryReadingOfARequestHeader, GoesThroughTheOneMap)
{
    struct Reading
    {
        const char* file; // a prefix of the path below src/
        const char* code; // in the line
        const char* why;
    };
    const Reading readings[] = {
        {"sip/SipHeaderMap.cpp", "", "the map itself"},
        {"sip/SipIncomingRequest.cpp", "belle_sip_message_get_all_headers",
         "what the map is read from, once per request"},
        {"sip/SipIncomingRequest.cpp", "belle_sip_header_from_t",
         "From, whose address belle-sip parses; the map refuses a second From"},
        {"sip/SipIncomingRequest.cpp", "belle_sip_header_to_t",
         "To, whose address belle-sip parses; the map refuses a second To"},
        {"sip/SipStack.cpp", "AUTHORIZATION", "the credentials of a request the stack sends"},
        {"sip/SipStack.cpp", "belle_sip_header_from_t",
         "whether a request echoes one the stack sent (before the hooks; one that says From or Call-ID twice "
         "is refused by the first hook)"},
        {"sip/SipStack.cpp", "belle_sip_header_call_id_t",
         "the Call-ID of a request the stack built, and of one it may echo"},
        {"sip/SipStack.cpp", "belle_sip_header_via_t",
         "where the answer goes: the socket's peer, not the Via"},
        {"sip/SipChannelTap.cpp", "belle_sip_header_cseq_t", "which answer is the registration's"},
        {"sip/SipChannelTap.cpp", "belle_sip_header_content_length_t", "the framing of a stream"},
        {"sip/SipChannelTap.cpp", "belle_sip_header_content_type_t",
         "the media type belle-sip itself would choose a body's parser by, refused beside the map's reading"},
        {"sip/SipStack.cpp", "belle_sip_message_get_headers(message, name)",
         "the challenges belle-sip would keep and answer, each of which must be one it parsed (the map's "
         "reading of every challenge is checked too)"},
        {"sip/SipRegistration.cpp", "belle_sip_message_get_header_by_type",
         "the answers to the account's REGISTER"},
        {"sip/SipHeaderRules.cpp", "headers->take(",
         "the allow-list moves what its writer may not set out of the map handed on"},
        {"sip/KivoSipReceiving.cpp", "kHeldForSender", "the layer's own mark on a row it stored"},
        {"sip/KivoSipReceiving.cpp", "kTriedKey", "the layer's own mark on a row it stored"},
        {"duvoz/duvoz/log/sip/", "sip.header(",
         "the SIP traffic log shows what came and went, and acts on nothing it says"},
        {"util/platform/AutostartEntry.cpp", "X-GNOME", "a key of a desktop entry, not of SIP"},
    };
    // Readings by name, of a map of headers by any name, of the raw list,
    // and of belle-sip's headers.
    static const QRegularExpression reading(QStringLiteral(
        R"re(\b(value|contains|take|find|constFind|header|hasHeader)\s*\([^;]*("(X-[A-Za-z0-9-]+|Call-ID|CSeq|Content-Type|Event)"|headerCallId\(\)|SIP_HEADER_X_\w+))re"
        R"re(|\b\w*[hH]eaders\s*(\.|->)\s*(value|contains|take|find|constFind)\s*\()re"
        R"re(|(\.|->)\s*headers\(\)|\bbelle_sip_message_get_(header|headers|all_headers|header_by_type)\b)re"));
    static const QRegularExpression throughTheMap(QStringLiteral(R"(\bSipHeaderMap::|\bheaderMap\(\))"));
    QSet<const Reading*> used;
    int seen = 0;
    for (const Occurrence& at : scan(reading)) {
        ++seen;
        if (at.code.contains(throughTheMap))
            continue;
        const Reading* listed = nullptr;
        for (const Reading& r : readings)
            if (at.path.startsWith(QLatin1String(r.file)) && at.code.contains(QLatin1String(r.code)))
                listed = &r;
        if (listed)
            used.insert(listed);
        EXPECT_TRUE(listed) << at.path.toStdString() << ":" << at.line << ": " << at.code.toStdString()
                            << "\n  reads a header otherwise than through the request's header map";
    }
    EXPECT_GT(seen, 30);
    // The table holds no reading the program no longer has.
    for (const Reading& r : readings)
        EXPECT_TRUE(used.contains(&r)) << r.file << " " << r.code << " is read nowhere";
    // Both ways a message comes in hand on what the hooks read: the stack's
    // bridge and the kept path.
    static const QRegularExpression handedOn(QStringLiteral(R"(headerMap\(\)\.toVariantMap\(\))"));
    QSet<QString> doors;
    for (const Occurrence& at : scan(handedOn))
        doors.insert(at.path);
    EXPECT_EQ(doors, (QSet<QString>{QStringLiteral("sip/PjCallback.cpp"),
                                    QStringLiteral("sip/KivoSipReceiving.cpp")}));
}

// Every way a received message enters the SIP layer's receive path: the
// stack's bridge (after every rule of the stack), the paged download of
// kept traffic (which passes the same rules, KivoSip::requestRules(true)),
// and the layer's own replays of a message that passed them already. A new
// way in fails here until it says which rules it passes.
TEST(EveryWayAMessageComesIn, PassesTheRulesOfTheLivePath)
{
    struct Door
    {
        const char* file;
        const char* code; // the start of the call
        const char* passes;
    };
    const Door doors[] = {
        {"sip/KivoSip.cpp", "onMessageReceived(to, from, text, mime, extraHeaders, fromSipStack)",
         "the stack's bridge: every rule of the stack ran, the bridge read the parties and headers"},
        {"session/StoredTrafficHandOver.cpp", "sip->onKeptMessageReceived(",
         "kept traffic: KivoSip::requestRules(true), the parties and headers as the bridge reads them"},
        {"sip/KivoSipReceiving.cpp", "onMessageReceived(recipient.kivoId, sender.kivoId,",
         "the end of onKeptMessageReceived, after its rules"},
        {"sip/KivoSipReceiving.cpp", "onMessageReceivedWithDatabase(to, from, text, mime,",
         "onMessageReceived's own connection"},
        {"sip/KivoSipReceiving.cpp", "processReceivedMessage(to, receivedFrom,",
         "onMessageReceivedWithDatabase"},
        {"sip/KivoSipReceiving.cpp", "processReceivedMessage(message.to, message.from,",
         "a held message once its sender is known: it passed the rules when it came"},
        {"sip/KivoSipReceiving.cpp", "onMessageReceived(message.to, message.from, entry.second,",
         "a parked message opened by its key: it passed the rules when it came"},
    };
    static const QRegularExpression entry(QStringLiteral(
        R"(\b(onMessageReceived|onMessageReceivedWithDatabase|processReceivedMessage|onKeptMessageReceived)\s*\()"));
    static const QRegularExpression definition(
        QStringLiteral(R"(^(void|bool)\s+\w+::|^\s*(void|bool)\s+\w+\()"));
    int seen = 0;
    for (const Occurrence& at : scan(entry)) {
        // Other classes' functions of the same names, and declarations.
        if (at.path.startsWith(QLatin1String("core/connect/RiruDodevar")) ||
            at.path.startsWith(QLatin1String("debug/dashboard/")) || at.code.contains(definition) ||
            at.code.contains(QLatin1String("trace(")) || at.path.endsWith(QLatin1String(".h")))
            continue;
        ++seen;
        const bool known = std::any_of(std::begin(doors), std::end(doors), [&](const Door& door) {
            return at.path == QLatin1String(door.file) && at.code.contains(QLatin1String(door.code));
        });
        EXPECT_TRUE(known)
            << at.path.toStdString() << ":" << at.line << ": " << at.code.toStdString()
            << "\n  hands a received message to the SIP layer by a way no row of the table names";
    }
    EXPECT_EQ(seen, static_cast<int>(std::size(doors)));
}

} // namespace
