// Outgoing messages between two SIP layers (alice and bob, each with its own
// key pair and database) through a real Kamailio: encrypted for the
// recipient, with the client's headers, parked while a key is missing.

#include "MessagingFixture.h"
#include "WireTap.h"

#include "dao/KivoGroupDao.h"
#include "dao/OnCallGroupsDao.h"
#include "models/KivoGroup.h"

#include <QUuid>

namespace {

using kivo::test::HeardStatus;
using kivo::test::KamailioHarness;
using kivo::test::MessagingFixture;
using kivo::test::processEventsFor;
using kivo::test::processEventsUntil;
using kivo::test::StatusRecorder;
using kivo::test::WireTap;

QString uuid()
{
    // WithoutBraces gives the plain 36-character form, which goes unchanged into the Call-ID
    // header and can be searched for there and in the proxy's log.
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// The text of the MESSAGE to the user on the wire, headers and body.
QByteArray messageOnTheWire(const QList<WireTap::Chunk>& chunks, const QByteArray& callId)
{
    // The chunks are joined before the search because a stream transport keeps no message borders:
    // one request may be spread over two chunks, and a search in each chunk alone would miss a
    // header cut in half.
    QByteArray stream;
    for (const WireTap::Chunk& chunk : chunks)
        stream += chunk.bytes;
    // The search goes on one byte after the last hit, so requests with another Call-ID are passed
    // over and the first one with the wanted id is returned. A request that was sent twice under
    // one id therefore yields its first sending.
    for (int at = stream.indexOf("MESSAGE sip:"); at >= 0; at = stream.indexOf("MESSAGE sip:", at + 1)) {
        const int headersEnd = stream.indexOf("\r\n\r\n", at);
        const QByteArray head = stream.mid(at, headersEnd - at);
        if (!head.contains("Call-ID: " + callId))
            continue;
        // 16 is the length of "Content-Length: ". From a line "Content-Length: 344" the cut starts
        // behind the blank, ends before the line end and leaves "344" for toInt().
        const int lengthAt = head.indexOf("Content-Length: ");
        const int length = head.mid(lengthAt + 16, head.indexOf("\r\n", lengthAt) - lengthAt - 16).toInt();
        // The cut is the headers, the 4 bytes of the blank line and exactly the announced body.
        // With at = 100, headersEnd = 600 and a length of 344 that is 504 + 344 = 848 bytes from
        // position 100. Bytes of the next request must stay out, since callers compute the MD5 of
        // everything behind the blank line.
        return stream.mid(at, headersEnd + 4 - at + length);
    }
    // An empty result means that no request with this Call-ID was seen; callers assert on it
    // before they cut the text further.
    return QByteArray();
}

// Gives both parties each other's public key before a layer runs, so a message is encrypted at
// once unless a test overwrites the stored key. The layers are not started here: some tests first
// need a tap's port in the account, another key pair or another proxy behaviour.
class KivoSipSending : public MessagingFixture
{
public:
    // One Kamailio for the suite: no test stops it or leaves a registration
    // behind; what a test reads of its log begins with the test.
    static void SetUpTestSuite() { shareKamailioInSuite(); }
    static void TearDownTestSuite() { endSharedKamailio(); }

protected:
    void SetUp() override
    {
        // A fatal assertion inside a helper only returns from that helper. ASSERT_NO_FATAL_FAILURE
        // around the key rows makes SetUp itself stop, so that Kamailio is not started for a party
        // whose key could not be stored.
        MessagingFixture::SetUp();
        ASSERT_NO_FATAL_FAILURE(storeKey(alice, bob.kivoId, bob.publicKey()));
        ASSERT_NO_FATAL_FAILURE(storeKey(bob, alice.kivoId, alice.publicKey()));
        startKamailio(true);
    }

    // The count is the total the party has received since the test began, not the number of new
    // messages. A test that sends several times passes the size from before the send plus one.
    // More messages than asked for also end the wait, so a test that wants an exact number has to
    // check it itself.
    bool waitForIm(const kivo::test::Party& party, size_t count)
    {
        return processEventsUntil([&] { return party.received.size() >= count; }, 10000);
    }

    // Another device of the user, with a device id of its own, as every
    // device has; the process goes on with the first one's.
    kivo::test::Party& startAnotherDeviceOf(const kivo::test::Party& user, const char* deviceId,
                                            const QString& transport = QStringLiteral("UDP"))
    {
        kivo::test::Party& device = anotherDeviceOf(user);
        // The device id belongs to the process and not to a layer, so it is changed just for the
        // start of this one and put back right after. Without the second call, a layer started
        // later in the test would pass for this device.
        MachineId::setId(QString::fromLatin1(deviceId));
        // This method returns a reference, so it cannot use the ASSERT macros, which need a void
        // function. A failed start is only recorded here; callers check HasFatalFailure() before
        // they use the device.
        startLayer(device, options(), accountOf(user, transport));
        MachineId::setId(QString::fromLatin1(kDeviceId));
        return device;
    }

    // Collects the reports of every message that was given its address, in the order they come in.
    // It is not emptied between sends: a test that looks at heard[0] after a second send has to
    // clear it first.
    StatusRecorder statuses;
};

// One row of the parameterized tests: the suffix of the test's name, the transport as the account
// settings spell it, and the kind of socket the tap has to relay.
struct TransportCase
{
    const char* name;
    const char* transport;
    // TLS runs over TCP, so its row uses a Tcp tap, which passes on the encrypted stream without
    // being able to read it.
    WireTap::Protocol tap;
};

// Runs the same tests over each transport of the list below. It keeps the key rows and the server
// start of KivoSipSending::SetUp and replaces only the sharing of the server.
class KivoSipSendingOver : public KivoSipSending, public ::testing::WithParamInterface<TransportCase>
{
public:
    // A Kamailio for each test: the tests change transports, and a shared
    // one may still route to the previous test's contact.
    static void SetUpTestSuite() {}
    // Hidden together with SetUpTestSuite: googletest calls the static pair of this class in place
    // of the base's, so sharing is never switched on for this suite and there is nothing to end.
    static void TearDownTestSuite() {}

};

TEST_P(KivoSipSendingOver, AnEncryptedTextDecryptsAtTheRecipientAndNeverShowsOnTheWire)
{
    const QString transport = QString::fromLatin1(GetParam().transport);
    const bool tls = transport == QLatin1String("TLS");
    // The tap sits between alice and the proxy: it relays to the proxy's port for the transport,
    // and alice's account is pointed at the tap's own port. Bob connects directly, so the recorded
    // client side is alice's alone.
    WireTap tap(GetParam().tap, tls ? kamailio->tlsPort() : kamailio->port());
    ASSERT_GT(tap.port(), 0);
    SipAccountSettings throughTap = accountOf(alice, transport);
    throughTap.port = static_cast<quint16>(tap.port());
    ASSERT_NO_FATAL_FAILURE(startLayer(alice, options(), throughTap));
    ASSERT_NO_FATAL_FAILURE(startLayer(bob, options(), accountOf(bob, transport)));

    // The text mixes ASCII with characters of two and three bytes in UTF-8, so a wrong conversion
    // before encryption or after decryption would show. "room 12" is plain ASCII and can be
    // searched for in the raw bytes in any case.
    const QString text = QString::fromUtf8("Patient in room 12 \xE2\x80\x93 K\xC3\xB6nig, 3 mg \xCE\xBC");
    const QString callId = uuid();
    SipMessage message = alice.sip->toSipMessage(bob.kivoId, text, false, false, false, &statuses, nullptr,
                                                 callId, 2, QString());
    // A result above 0 is the sequence number of a message that went out. The tests further down
    // show the two others: 0 for a message parked until its key is there, and -1 for one that is
    // not sent at all.
    const int seq = alice.sip->sendMessage(message);
    ASSERT_GT(seq, 0);
    // A sent message stays tracked until its final status is in; the count is back at 0 once the
    // callback has been heard.
    EXPECT_EQ(alice.sip->trackedMessageCount(), 1);

    ASSERT_TRUE(waitForIm(bob, 1));
    const kivo::test::ReceivedIm& im = bob.received[0];
    EXPECT_EQ(im.from, alice.kivoId);
    EXPECT_EQ(im.to, bob.kivoId);
    EXPECT_EQ(im.mime, QStringLiteral("text/plain"));
    EXPECT_EQ(im.text, text);
    EXPECT_EQ(im.headers.value(QStringLiteral("Call-ID")).toString(), callId);
    // X-hash names the key that was used, as the MD5 of the recipient's public key. It is not a
    // hash of the message.
    EXPECT_EQ(im.sent.value(QStringLiteral("X-hash")).toString(), md5(bob.publicKey().toUtf8()));
    EXPECT_EQ(im.sent.value(QStringLiteral("X-priority")).toString(), QStringLiteral("asap"));

    ASSERT_TRUE(processEventsUntil([&] { return !statuses.heard.empty(); }, 10000));
    // The first status has already ended the wait above. This extra time lets a second report
    // arrive, so the size check proves that there was just one.
    processEventsFor(50);
    ASSERT_EQ(statuses.heard.size(), 1u);
    EXPECT_EQ(statuses.heard[0].status, 200);
    EXPECT_EQ(statuses.heard[0].seq, seq);
    EXPECT_EQ(statuses.heard[0].callId, callId);
    EXPECT_EQ(alice.sip->trackedMessageCount(), 0);
    EXPECT_EQ(alice.sip->statSentMessages(), 1);

    // What alice put on the wire holds no plain text; over TCP and UDP the
    // body is the Base64 ciphertext that X-checksum is the digest of.
    QByteArray wire;
    // The whole client stream is searched, registration included, and not just the MESSAGE, so the
    // text may not show up in any request alice sent through the tap.
    for (const WireTap::Chunk& chunk : tap.clientChunks())
        wire += chunk.bytes;
    EXPECT_FALSE(wire.contains(text.toUtf8()));
    EXPECT_FALSE(wire.contains("room 12"));
    // With TLS the tap holds only encrypted records, in which neither a request line nor a Call-ID
    // can be found. The look at headers and body is thus limited to the two readable transports.
    if (!tls) {
        const QByteArray onTheWire = messageOnTheWire(tap.clientChunks(), callId.toLatin1());
        ASSERT_FALSE(onTheWire.isEmpty());
        const QByteArray body = onTheWire.mid(onTheWire.indexOf("\r\n\r\n") + 4);
        EXPECT_TRUE(onTheWire.contains("Content-Type: application/octet-stream"));
        EXPECT_TRUE(onTheWire.contains("X-checksum: " + md5(body).toLatin1())) << onTheWire.constData();
        EXPECT_EQ(im.headers.value(QStringLiteral("X-checksum")).toString(), md5(body));
        // The recipient's private key opens it.
        bool ok = false;
        // Opens the recorded body with bob's key directly, apart from what his layer did with it,
        // so the recorded bytes themselves are shown to carry the text.
        EXPECT_EQ(bob.crypto->decryptFromBase64(QString::fromLatin1(body), &ok), text);
        EXPECT_TRUE(ok);
    }
}

INSTANTIATE_TEST_SUITE_P(Transports, KivoSipSendingOver,
                         ::testing::Values(TransportCase{"udp", "UDP", WireTap::Udp},
                                           TransportCase{"tcp", "TCP", WireTap::Tcp},
                                           TransportCase{"tls", "TLS", WireTap::Tcp}),
                         [](const ::testing::TestParamInfo<TransportCase>& info) {
                             // The name becomes the last part of the test's full name, as in
                             // ".../udp". googletest wants these names unique and made of letters,
                             // digits and underscores only.
                             return std::string(info.param.name);
                         });

TEST_F(KivoSipSending, ARecordWithEveryFlagCarriesExactlyItsHeadersInNameOrder)
{
    // The tap is needed for the order of the headers: bob's layer hands over a map sorted by key,
    // which says nothing about the order on the wire.
    WireTap tap(WireTap::Udp, kamailio->port());
    SipAccountSettings throughTap = accountOf(alice);
    throughTap.port = static_cast<quint16>(tap.port());
    ASSERT_NO_FATAL_FAILURE(startLayer(alice, options(), throughTap));
    ASSERT_NO_FATAL_FAILURE(startLayer(bob, options(), accountOf(bob)));

    // The record is filled by hand and not by toSipMessage, so fields can be combined that the
    // usual call would not set together, such as a sender other than the account's user. That
    // sender, carol, is what brings in X-sender with her id and X-redirect with alice's.
    SipMessage message = SipMessage::makeSentMessage();
    message.to = bob.kivoId;
    message.from = QStringLiteral("carol");
    message.plainTextBody = QStringLiteral("{}");
    message.callId = uuid();
    message.offline = true;
    message.pushNotify = true;
    message.multiparty = true;
    message.toRole = true;
    message.recipientScope = QStringLiteral("u1,u2");
    message.senderName = QString::fromUtf8("Zo\xC3\xAB \xCE\xA9mega \xE6\x9D\x8E");
    message.priority = 0;
    message.messageStatus = QStringLiteral("opened");
    message.serverContext = QStringLiteral("ctx-1");
    message.alsoNotify = QStringLiteral("u3");
    message.createdAt = QDateTime::fromSecsSinceEpoch(1700000000);
    // A line end would start a header of the sender's choosing.
    message.conversationUuid = QStringLiteral("conv-1\r\nX-evil: 1");
    // In the value set above, the carriage return and the line feed each become a blank, so bob
    // reads "conv-1  X-evil: 1" with two blanks in one header and no header named X-evil.
    message.groupBroadcast = true;
    message.sourceUser = QStringLiteral("u4");
    // One header per name, whatever its case: the sender's replaces ours.
    message.extraHeaders = {{QStringLiteral("X-Priority"), QStringLiteral("urgent")},
                            {QStringLiteral("X-send-to-sender"), QStringLiteral("yes")},
                            {QStringLiteral("X-bad name"), QStringLiteral("dropped")}};
    // Of the three extra headers two arrive. X-Priority takes the place of the value that priority
    // 0 would give ("normal"), under the spelling X-priority, and "X-bad name" is left out because
    // a header name cannot hold a blank.
    message.callback = &statuses;
    ASSERT_GT(alice.sip->sendMessage(message), 0);
    ASSERT_TRUE(waitForIm(bob, 1));

    // As Bob's layer read them, each under the program's spelling of its
    // name; it hands on only those their writer may set.
    QVariantMap xHeaders;
    // The party keeps two maps for a message: "sent" has the headers as they came in, "headers"
    // only what the layer handed on. The checks on X-sender below depend on this difference.
    const QVariantMap& headers = bob.received[0].sent;
    for (auto it = headers.cbegin(); it != headers.cend(); ++it)
        if (it.key().startsWith(QLatin1String("X-")))
            xHeaders.insert(it.key(), it.value());
    // Several values are rewritten on the way out: the flags become "yes" or "no", the list "u3"
    // gets a closing semicolon, the time becomes "at=" with its epoch seconds, and X-multiparty
    // carries the recipient's address.
    const QVariantMap expected{
        {QStringLiteral("X-instance"), QStringLiteral("<urn:uuid:%1>").arg(QLatin1String(kDeviceId))},
        {QStringLiteral("X-checksum"), headers.value(QStringLiteral("X-checksum"))},
        {QStringLiteral("X-offline"), QStringLiteral("yes")},
        {QStringLiteral("X-hash"), md5(bob.publicKey().toUtf8())},
        {QStringLiteral("X-pushnotify"), QStringLiteral("yes")},
        {QStringLiteral("X-multiparty"), QStringLiteral("bob@example.test")},
        {QStringLiteral("X-groupmessage"), QStringLiteral("no")},
        {QStringLiteral("X-recipient-scope"), QStringLiteral("u1,u2")},
        {QStringLiteral("X-to-role"), QStringLiteral("yes")},
        {QStringLiteral("X-keypair-kivo-id"), QStringLiteral("bob")},
        {QStringLiteral("X-sendername"), QString::fromUtf8("Zo\xC3\xAB \xCE\xA9mega \xE6\x9D\x8E")},
        {QStringLiteral("X-priority"), QStringLiteral("urgent")},
        {QStringLiteral("X-status"), QStringLiteral("opened")},
        {QStringLiteral("X-server-context"), QStringLiteral("ctx-1")},
        {QStringLiteral("X-also-notify"), QStringLiteral("u3;")},
        {QStringLiteral("X-created"), QStringLiteral("at=1700000000;")},
        {QStringLiteral("X-conversation-uuid"), QStringLiteral("conv-1  X-evil: 1")},
        {QStringLiteral("X-group-broadcast"), QStringLiteral("yes")},
        {QStringLiteral("X-redirect"), QStringLiteral("alice")},
        {QStringLiteral("X-sourceuser"), QStringLiteral("u4")},
        {QStringLiteral("X-send-to-sender"), QStringLiteral("yes")},
    };
    // "X-sender" goes on the wire, but Bob's layer drops it: only the
    // service may name another sender than the one the proxy vouched for.
    QVariantMap expectedOnTheWire = expected;
    expectedOnTheWire.insert(QStringLiteral("X-sender"), QStringLiteral("carol"));
    // The maps are compared as a whole, so a header too many fails the test just like a missing or
    // changed one. A new X- header in the layer has to be added to the expected map.
    EXPECT_EQ(xHeaders, expectedOnTheWire);
    EXPECT_FALSE(bob.received[0].headers.contains(QStringLiteral("X-sender")));
    // The expected map took the checksum from the received headers, so the comparison above says
    // nothing about its value. Here at least its length must be that of an MD5 in hex digits.
    EXPECT_EQ(headers.value(QStringLiteral("X-checksum")).toString().size(), 32);

    // On the wire they stand in ascending order of their names.
    const QByteArray onTheWire = messageOnTheWire(tap.clientChunks(), message.callId.toLatin1());
    ASSERT_FALSE(onTheWire.isEmpty());
    QList<QByteArray> names;
    // Splitting at the line feed leaves a carriage return at the end of each line. It does no
    // harm, as only the part before the colon is kept.
    for (const QByteArray& line : onTheWire.left(onTheWire.indexOf("\r\n\r\n")).split('\n'))
        if (line.startsWith("X-"))
            names.append(line.left(line.indexOf(':')));
    QList<QByteArray> sorted = names;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(names, sorted);
    // The expected map has 21 entries and X-sender is the one more, so 22 names must be on the
    // wire. A header written twice would make it 23, which bob's map, with one value for each key,
    // could not show.
    EXPECT_EQ(names.size(), expected.size() + 1);
    EXPECT_TRUE(names.contains("X-sender"));
    EXPECT_TRUE(onTheWire.contains("X-sender: carol\r\n"));
}

TEST_F(KivoSipSending, PrioritiesAndAlsoNotifyListsAreWrittenAsThePeersReadThem)
{
    ASSERT_NO_FATAL_FAILURE(startBoth());
    // Priorities 0 to 3 have names of their own, -1 writes no header, and a number outside the
    // range, here 7, falls back to "normal". The notify list ends in a semicolon, added only where
    // it is missing: "u1;" stays as it is, "u1,u2" becomes "u1,u2;".
    const struct
    {
        int priority;
        const char* alsoNotify;
        const char* priorityHeader; // null: none
        const char* alsoNotifyHeader;
    } cases[] = {
        {-1, "", nullptr, nullptr}, {0, "u1;", "normal", "u1;"}, {1, "u1,u2", "fyi", "u1,u2;"},
        {2, "", "asap", nullptr},   {3, "", "urgent", nullptr},  {7, "", "normal", nullptr},
    };
    for (const auto& c : cases) {
        const size_t before = bob.received.size();
        ASSERT_GT(alice.sip->sendMessage(bob.kivoId, QStringLiteral("p"), false, false, false, nullptr,
                                         nullptr, uuid(), c.priority, QString::fromLatin1(c.alsoNotify)),
                  0);
        ASSERT_TRUE(waitForIm(bob, before + 1)) << c.priority;
        const QVariantMap& headers = bob.received.back().sent;
        EXPECT_EQ(headers.value(QStringLiteral("X-priority")).toString(),
                  c.priorityHeader ? QString::fromLatin1(c.priorityHeader) : QString())
            << c.priority;
        // A missing header and an empty one both read as an empty string above, so the presence of
        // the header is checked separately.
        EXPECT_EQ(headers.contains(QStringLiteral("X-priority")), c.priorityHeader != nullptr) << c.priority;
        EXPECT_EQ(headers.value(QStringLiteral("X-also-notify")).toString(),
                  c.alsoNotifyHeader ? QString::fromLatin1(c.alsoNotifyHeader) : QString())
            << c.priority;
        // From the account's own user: no sender headers.
        EXPECT_FALSE(headers.contains(QStringLiteral("X-sender")));
        EXPECT_FALSE(headers.contains(QStringLiteral("X-redirect")));
    }
}

// A proxy that does not tell the sending device from the user's others.
class KivoSipSendingThroughAProxyThatForksBack : public KivoSipSending
{
protected:
    void SetUp() override
    {
        // Has to be set before the base's SetUp, which is what starts Kamailio.
        kamailioOwnCopyToSender = true;
        KivoSipSending::SetUp();
    }
};

// The copy to the user's own id is forked to every device of the user, the
// sending one included: that one answers it unopened, the others decrypt it.
TEST_F(KivoSipSendingThroughAProxyThatForksBack,
       AMessageToTheUsersOwnIdIsEncryptedWithTheOwnKeyAndReadByTheOtherDevices)
{
    // The sending device could not open the copy if it tried: its private
    // key is not the one of its public key (a try would answer 493).
    ASSERT_TRUE(alice.crypto->saveKeysForUser("alice", "pw", kivo::test::OtherRsa2048Pem,
                                              kivo::test::publicKeySpki(kivo::test::Rsa2048Pem)));
    ASSERT_NO_FATAL_FAILURE(startBoth());

    // Alone, the sending device answers its copy, so the copy ends with 200;
    // it never hands it on.
    const QString first = uuid();
    ASSERT_GT(alice.sip->sendMessage(alice.kivoId, QStringLiteral("alone"), false, false, false, &statuses,
                                     nullptr, first, -1, QString()),
              0);
    ASSERT_TRUE(processEventsUntil([&] { return !statuses.heard.empty(); }, 10000));
    EXPECT_EQ(statuses.heard[0].status, 200);
    EXPECT_EQ(statuses.heard[0].callId, first);

    // Another device of the user reads it. No key row for alice in alice's
    // table: the own key is taken.
    kivo::test::Party& tablet = startAnotherDeviceOf(alice, "9e3c2f41-7b6d-4a58-8c0e-1f2a3b4c5d6e");
    ASSERT_FALSE(HasFatalFailure());
    // Without this, heard[0] would still be the report for the first message and the wait below
    // would end at once.
    statuses.heard.clear();
    const QString second = uuid();
    ASSERT_GT(alice.sip->sendMessage(alice.kivoId, QStringLiteral("to my other devices"), false, false, false,
                                     &statuses, nullptr, second, -1, QString()),
              0);
    ASSERT_TRUE(waitForIm(tablet, 1));
    EXPECT_EQ(tablet.received[0].text, QStringLiteral("to my other devices"));
    EXPECT_EQ(tablet.received[0].mime, QStringLiteral("text/plain"));
    EXPECT_EQ(tablet.received[0].sent.value(QStringLiteral("X-hash")).toString(),
              md5(alice.publicKey().toUtf8()));
    ASSERT_TRUE(processEventsUntil([&] { return !statuses.heard.empty(); }, 10000));
    EXPECT_EQ(statuses.heard[0].status, 200);
    EXPECT_EQ(statuses.heard[0].callId, second);
    // An echo needs time to come back, so events run a little longer before the two checks. A copy
    // that was opened would stand in the first list, one that was tried in vain in the second.
    processEventsFor(50);
    EXPECT_TRUE(alice.received.empty());
    EXPECT_TRUE(alice.undecipherable.empty());
}

// The proxy forks the copy to the user's own id to the user's other devices
// only, never back to the device that sent it (its X-instance, on its flow);
// alone, that device has the copy answered by the proxy. Its layer here
// would open an own copy that came back, so an echo would show as a message
// it received. The recipient's copy goes on as ever.
TEST_P(KivoSipSendingOver, TheCopyToTheOwnDevicesReachesTheOtherDevicesButNotTheOneThatSentIt)
{
    // Has to be set before startBoth, since it is meant for the layers started there.
    layersAnswerOwnCopies = false;
    const QString transport = QString::fromLatin1(GetParam().transport);
    ASSERT_NO_FATAL_FAILURE(startBoth(transport));
    struct Case
    {
        int otherDevices;
        const char* text;
    };
    // The case without another device must come first: the tablet started in the second round
    // stays registered until the end of the test.
    const Case cases[] = {{0, "alone"}, {1, "to my tablet"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.otherDevices);
        kivo::test::Party* tablet = nullptr;
        if (c.otherDevices > 0) {
            tablet = &startAnotherDeviceOf(alice, "9e3c2f41-7b6d-4a58-8c0e-1f2a3b4c5d6e", transport);
            ASSERT_FALSE(HasFatalFailure());
        }
        statuses.heard.clear();
        const QString id = uuid();
        ASSERT_GT(alice.sip->sendMessage(alice.kivoId, QString::fromLatin1(c.text), false, false, false,
                                         &statuses, nullptr, id, -1, QString()),
                  0);
        ASSERT_TRUE(processEventsUntil([&] { return !statuses.heard.empty(); }, 10000));
        EXPECT_EQ(statuses.heard[0].status, 200);
        EXPECT_EQ(statuses.heard[0].callId, id);
        QString skipped;
        // The line is picked by its Call-ID because the log still holds the line of the round
        // before. Its "others" field is the number of further devices the proxy found: 0 in the
        // first round, 1 in the second.
        EXPECT_TRUE(kamailio->waitForLine(
            QStringLiteral("OWNCOPY"),
            [&](const QString& line) { return KamailioHarness::field(line, QStringLiteral("callid")) == id; },
            5000, &skipped));
        EXPECT_EQ(KamailioHarness::field(skipped, QStringLiteral("others")), QString::number(c.otherDevices));
        if (tablet) {
            ASSERT_TRUE(waitForIm(*tablet, 1));
            EXPECT_EQ(tablet->received.back().text, QString::fromLatin1(c.text));
        }
        EXPECT_TRUE(alice.received.empty());
    }

    const size_t bobHad = bob.received.size();
    ASSERT_GT(alice.sip->sendMessage(bob.kivoId, QStringLiteral("to bob"), false, true, false, nullptr,
                                     nullptr, uuid(), -1, QString()),
              0);
    ASSERT_TRUE(waitForIm(bob, bobHad + 1));
    EXPECT_EQ(bob.received.back().text, QStringLiteral("to bob"));
    // Looked at once more after the exchange with bob, which has given a late echo of either own
    // copy time to arrive.
    EXPECT_TRUE(alice.received.empty());
    EXPECT_TRUE(alice.undecipherable.empty());
}

TEST_F(KivoSipSending, APagerMessageGoesInPlainTextEvenWithAKnownKey)
{
    ASSERT_NO_FATAL_FAILURE(startBoth());
    SipMessage message = alice.sip->toSipMessage(bob.kivoId, QStringLiteral("page me"), false, false, false,
                                                 &statuses, nullptr, uuid(), -1, QString());
    // Set only after toSipMessage has built the record, and the text still goes out unencrypted:
    // the choice between plain and encrypted is made in sendMessage, from the record as it is
    // then.
    message.sendPager = QStringLiteral("5551234");
    ASSERT_GT(alice.sip->sendMessage(message), 0);
    ASSERT_TRUE(waitForIm(bob, 1));
    EXPECT_EQ(bob.received[0].mime, QStringLiteral("text/plain"));
    EXPECT_EQ(bob.received[0].text, QStringLiteral("page me"));
    EXPECT_EQ(bob.received[0].sent.value(QStringLiteral("X-send-pager")).toString(),
              QStringLiteral("5551234"));
    // No key was used, so none is named. SetUp had stored bob's key, so the header is not missing
    // for want of one.
    EXPECT_FALSE(bob.received[0].sent.contains(QStringLiteral("X-hash")));
}

TEST_F(KivoSipSending, StatusMessagesCarryTheReportedCallIdAndNoChecksum)
{
    ASSERT_NO_FATAL_FAILURE(startBoth());
    kivo::test::Party& tablet = anotherDeviceOf(alice);
    ASSERT_NO_FATAL_FAILURE(startLayer(tablet, options(), accountOf(alice)));
    // A status message travels under the Call-ID of the message it reports on. Three different ids
    // are therefore enough to find each report again at its receiver.
    const QString opened = uuid();
    const QString recalled = uuid();
    const QString deleted = uuid();
    alice.sip->sendOpenedStatus(bob.kivoId, opened, QStringLiteral("ctx"));
    alice.sip->sendRecalledStatus(bob.kivoId, recalled, QString(), QStringLiteral("u1"));
    // Deletion goes to the user's own other devices (the sending one answers
    // its own copy).
    alice.sip->sendDeletedStatus(deleted, QString(),
                                 {{QStringLiteral("X-send-to-sender"), QStringLiteral("yes")}});
    ASSERT_TRUE(waitForIm(bob, 2));
    ASSERT_TRUE(waitForIm(tablet, 1));
    // Requests may overtake each other on their way.
    auto headersOf = [](const kivo::test::Party& party, const QString& callId) {
        for (const kivo::test::ReceivedIm& im : party.received)
            if (im.headers.value(QStringLiteral("Call-ID")).toString() == callId)
                return im.sent;
        return QVariantMap();
    };
    const QVariantMap openedHeaders = headersOf(bob, opened);
    EXPECT_EQ(openedHeaders.value(QStringLiteral("X-status")).toString(), QStringLiteral("opened"));
    EXPECT_EQ(openedHeaders.value(QStringLiteral("X-server-context")).toString(), QStringLiteral("ctx"));
    EXPECT_FALSE(openedHeaders.contains(QStringLiteral("X-checksum")));
    EXPECT_FALSE(openedHeaders.contains(QStringLiteral("X-sender")));
    EXPECT_FALSE(openedHeaders.contains(QStringLiteral("X-also-notify")));
    const QVariantMap recalledHeaders = headersOf(bob, recalled);
    // A recall and a deletion by the user share the status "deleted" and differ only in the reason
    // behind the semicolon, so the full value is compared.
    EXPECT_EQ(recalledHeaders.value(QStringLiteral("X-status")).toString(),
              QStringLiteral("deleted; reason=recall"));
    EXPECT_EQ(recalledHeaders.value(QStringLiteral("X-also-notify")).toString(), QStringLiteral("u1;"));
    const QVariantMap deletedHeaders = headersOf(tablet, deleted);
    EXPECT_EQ(deletedHeaders.value(QStringLiteral("X-status")).toString(),
              QStringLiteral("deleted; reason=user"));
    EXPECT_EQ(deletedHeaders.value(QStringLiteral("X-send-to-sender")).toString(), QStringLiteral("yes"));
    for (const kivo::test::ReceivedIm& im : bob.received)
        EXPECT_TRUE(im.text.isEmpty());
}

TEST_F(KivoSipSending, ACallIdLeftEmptyIsMadeForTheRequestAndTheSendersRecord)
{
    ASSERT_NO_FATAL_FAILURE(startBoth());
    // pjSend is called directly, without the steps of sendMessage, so the record must bring both
    // texts itself: body is what is sent, plainTextBody what the sender can look up later.
    SipMessage message;
    message.to = bob.kivoId;
    message.body = QStringLiteral("plain");
    message.plainTextBody = message.body;
    message.callback = &statuses;
    ASSERT_TRUE(alice.sip->pjSend(message, KivoSip::mimeTypePlain()));
    // pjSend writes the sequence number and the Call-ID it made back into the caller's record. The
    // checks below follow that one id to the recipient, to the status report and to the sender's
    // stored text.
    EXPECT_GT(message.seq, 0);
    ASSERT_EQ(message.callId.size(), 36);
    ASSERT_TRUE(waitForIm(bob, 1));
    EXPECT_EQ(bob.received[0].headers.value(QStringLiteral("Call-ID")).toString(), message.callId);
    ASSERT_TRUE(processEventsUntil([&] { return !statuses.heard.empty(); }));
    EXPECT_EQ(statuses.heard[0].callId, message.callId);
    EXPECT_EQ(alice.sip->lastMessagePlainTextBody(message.callId.toStdString()), "plain");
}

TEST_F(KivoSipSending, NothingLeavesWithoutAnAccountOrAUsableKey)
{
    // Not started: no account.
    ASSERT_NO_FATAL_FAILURE(startLayer(bob, options(), accountOf(bob)));
    // The new layer gets keys, settings and database but no start(), and bob's key is stored, so
    // the lack of an account is the only reason left for the -1.
    alice.sip = std::make_unique<KivoSip>();
    alice.sip->setCrypto(alice.crypto.get());
    alice.sip->setAccountSettings(accountOf(alice));
    alice.sip->setDatabase(alice.database);
    EXPECT_EQ(alice.sip->sendMessage(bob.kivoId, QStringLiteral("x"), false, false, false, &statuses, nullptr,
                                     uuid(), -1, QString()),
              -1);
    EXPECT_EQ(alice.sip->trackedMessageCount(), 0);

    // A stored key that is no key: not encrypted, not sent, nothing tracked.
    ASSERT_NO_FATAL_FAILURE(storeKey(alice, QStringLiteral("carol"), QStringLiteral("not a key")));
    // There is no wait for the registration: the message to carol has to fail at her key, before
    // anything is handed to the network.
    ASSERT_TRUE(alice.sip->start());
    EXPECT_EQ(alice.sip->sendMessage(QStringLiteral("carol"), QStringLiteral("x"), false, false, false,
                                     &statuses, nullptr, uuid(), -1, QString()),
              -1);
    EXPECT_EQ(alice.sip->trackedMessageCount(), 0);
    // The return value is the only report of such a failure. The callback must stay silent, also
    // after some time, or the caller would hear of it twice.
    processEventsFor(100);
    EXPECT_TRUE(statuses.heard.empty());
}

TEST_F(KivoSipSending, AMissingKeyParksTheMessagesAndIsDownloadedOnceFromTheService)
{
    ASSERT_NO_FATAL_FAILURE(startKeyService());
    // Writes an empty key over the one SetUp stored: a contact row without a key counts as a
    // missing key, unlike the unreadable key of the test before, which makes the send fail.
    ASSERT_NO_FATAL_FAILURE(storeKey(alice, bob.kivoId, QString()));
    ASSERT_NO_FATAL_FAILURE(startBoth());
    std::vector<int> results;
    for (const char* text : {"first", "second"})
        results.push_back(alice.sip->sendMessage(bob.kivoId, QString::fromLatin1(text), false, false, false,
                                                 &statuses, nullptr, uuid(), -1, QString()));
    // 0 means parked. No events run between the two sends, so the download started by the first
    // cannot finish before the second is parked as well.
    EXPECT_EQ(results, (std::vector<int>{0, 0}));
    // Has to be read before waitForIm: that call runs the events in which the key arrives and the
    // parked messages leave.
    EXPECT_EQ(alice.sip->parkedMessageCount(), 2);
    // One entry for two messages: the second joins the request that is already open for this user.
    EXPECT_EQ(alice.keysNeeded, std::vector<QString>{bob.kivoId});

    ASSERT_TRUE(waitForIm(bob, 2));
    // Nothing promises that the two arrive in the order they were sent, so the texts are sorted
    // before the comparison.
    QStringList texts{bob.received[0].text, bob.received[1].text};
    texts.sort();
    EXPECT_EQ(texts, (QStringList{QStringLiteral("first"), QStringLiteral("second")}));
    ASSERT_TRUE(processEventsUntil([&] { return statuses.heard.size() >= 2; }));
    for (const HeardStatus& heard : statuses.heard)
        EXPECT_EQ(heard.status, 200);
    // Counted at both ends: the service answered one request, and alice's side made only one.
    EXPECT_EQ(keyService->requestCount(QStringLiteral("get_contact_pubkey")), 1);
    EXPECT_EQ(alice.keys->requestCount(), 1);
    EXPECT_EQ(alice.sip->parkedMessageCount(), 0);
    // The key is in alice's table now.
    EXPECT_EQ(SipContactDao::selectOneBy(SipContactDao::ContactKivoId, bob.kivoId, alice.database).publicKey,
              bob.publicKey());
}

TEST_F(KivoSipSending, AGroupRecipientDecidesTheGroupRoleAndShiftFlags)
{
    ASSERT_NO_FATAL_FAILURE(startLayer(alice, options(), accountOf(alice)));
    // This id and the cache of on-call groups are static and outlive the test, so both are reset
    // at its end; later tests in the process would otherwise start with them.
    SipContactDao::setMyId(alice.kivoId);
    const struct
    {
        const char* id;
        int type;
    } groups[] = {
        {"g-regular", KivoGroup::Regular}, {"g-role", KivoGroup::RoleGroup}, {"g-oncall", KivoGroup::OnCall}};
    for (const auto& g : groups) {
        KivoGroup group;
        group.kivoId = QString::fromLatin1(g.id);
        group.name = group.kivoId;
        group.groupType = g.type;
        ASSERT_TRUE(KivoGroupDao::insert(group, alice.database)) << g.id;
    }
    // On call around the clock, every day of the week.
    QVariantList days;
    // All seven days are listed so that the result does not depend on the day or the hour at which
    // the test runs.
    for (const char* day : {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"})
        days << QVariantMap{
            {"enabled", true}, {"week_day", day}, {"start_time", "00:00"}, {"end_time", "00:00"}};
    // u3 is a member but has no place in the shift. The expected scope of u1 and u2 thus shows
    // that the recipients come from the primary and backup members on duty and not from the member
    // list.
    const QVariantMap onCall{{"kivo_id", "g-oncall"},
                             {"name", "On call"},
                             {"oncall_type", true},
                             {"last_updated_epoch", 1},
                             {"members", QVariantList{"u1", "u2", "u3"}},
                             {"shifts", QVariantList{QVariantMap{{"name", "Always"},
                                                                 {"end_date", "2099-12-31"},
                                                                 {"primary_members", QVariantList{"u1"}},
                                                                 {"backup_members", QVariantList{"u2"}},
                                                                 {"schedules", days}}}}};
    ASSERT_TRUE(OnCallGroupsDao::save({onCall}, alice.database));

    // Being a group, being a role and having a scope are separate: the role group sets toRole but
    // gets no scope, the on-call group gets a scope but no toRole, and a plain user has none of
    // them.
    const struct
    {
        const char* to;
        bool groupMessage;
        bool toRole;
        QStringList scope;
    } cases[] = {
        {"bob", false, false, {}},
        {"g-regular", true, false, {}},
        {"g-role", true, true, {}},
        {"g-oncall", true, false, {QStringLiteral("u1"), QStringLiteral("u2")}},
    };
    for (const auto& c : cases) {
        // toSipMessage only builds the record and nothing is sent, so the groups need no
        // registered member and bob's layer is not started.
        const SipMessage message =
            alice.sip->toSipMessage(QString::fromLatin1(c.to), QStringLiteral("b"), true, false, true,
                                    &statuses, nullptr, QString(), -1, QString());
        EXPECT_EQ(message.groupMessage, c.groupMessage) << c.to;
        EXPECT_EQ(message.toRole, c.toRole) << c.to;
        // Splitting an empty string gives a list with one empty entry and not an empty list, which
        // would not equal the expected {}. Hence the separate case.
        QStringList scope =
            message.recipientScope.isEmpty() ? QStringList() : message.recipientScope.split(QLatin1Char(','));
        scope.sort();
        EXPECT_EQ(scope, c.scope) << c.to;
        EXPECT_EQ(message.from, alice.kivoId) << c.to;
        EXPECT_TRUE(message.sent) << c.to;
        EXPECT_GT(message.seq, 0) << c.to;
        EXPECT_TRUE(message.multiparty) << c.to;
        // Offline: the sender's name goes with it.
        EXPECT_EQ(message.senderName, alice.sip->me().displayName()) << c.to;
    }
    SipContactDao::setMyId(QString());
    OnCallGroupsDao::clearCache();
}

} // namespace
