// The archive client against an archive server registered through a real
// Kamailio: what goes on the wire, the order of waiting requests, and how
// each request ends.

#include "ArchiveFixture.h"

#include "json/JsonUtil.h"

#include <QDateTime>
#include <QRegularExpression>

namespace kivo::test {
namespace {

using core::KivoStorClient;

class KivoStorClientTest : public ArchiveFixture
{
};

// The counter of "dsci-<seconds>-<n>" belongs to the process, not to a client.
TEST_F(KivoStorClientTest, RequestIdsCountOnAcrossClients)
{
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    auto other = makeClient();
    RecordingQueryDelegate delegate;
    const QStringList ids{client->sendQuery(serverId(), QStringLiteral("a"), &delegate),
                          other->sendQuery(serverId(), QStringLiteral("b"), &delegate),
                          client->sendQuery(serverId(), QStringLiteral("c"), &delegate)};
    const qint64 after = QDateTime::currentSecsSinceEpoch();
    const QRegularExpression form(QStringLiteral("^dsci-(\\d+)-(\\d+)$"));
    QList<qint64> counters;
    for (const QString& id : ids) {
        const QRegularExpressionMatch match = form.match(id);
        ASSERT_TRUE(match.hasMatch()) << id.toStdString();
        EXPECT_GE(match.captured(1).toLongLong(), before);
        EXPECT_LE(match.captured(1).toLongLong(), after);
        counters << match.captured(2).toLongLong();
    }
    EXPECT_GE(counters[0], 1);
    EXPECT_EQ(counters[1], counters[0] + 1);
    EXPECT_EQ(counters[2], counters[0] + 2);
    // A second query for a subject already waiting or active is refused.
    EXPECT_TRUE(client->sendQuery(serverId(), QStringLiteral("a"), &delegate).isEmpty());
    EXPECT_TRUE(client->sendQuery(serverId(), QStringLiteral("c"), &delegate).isEmpty());
    EXPECT_TRUE(client->hasRequestInProgress(KivoStorClient::Query, QStringLiteral("c")));
    EXPECT_FALSE(client->hasRequestInProgress(KivoStorClient::Update, QStringLiteral("c")));
    EXPECT_EQ(KivoStorClient::DefaultResponseTimeoutMs, 60000);
    EXPECT_EQ(client->responseTimeout(), 60000);
}

// An update reaches the server encrypted, under the Call-ID of its document,
// asks for no reply, and ends on the server's SIP 200.
TEST_F(KivoStorClientTest, UpdateArrivesDecryptedAndEndsOnSip200)
{
    const QString uuid = core::Metadata::generateUuid();
    const QVariantMap document{{QStringLiteral("text"), QStringLiteral("Patient doc <b>&</b> secret-text")},
                               {QStringLiteral("metadata"), QVariantMap{{QStringLiteral("uuid"), uuid}}}};
    RecordingUpdateDelegate delegate;
    const QString id =
        sendUpdate(uuid, &delegate, document, {{QStringLiteral("X-archive-test"), QStringLiteral("on")}});
    ASSERT_TRUE(processEventsUntil([&] { return delegate.finished(); }, 10000));
    EXPECT_EQ(delegate.heard,
              (QStringList{QStringLiteral("successful %1 ").arg(uuid), QStringLiteral("finished 1")}));
    EXPECT_EQ(delegate.requestIds, (QStringList{id, id}));
    EXPECT_EQ(delegate.lastMetadata.uuid, uuid);
    EXPECT_TRUE(delegate.lastMetadata.rev.isEmpty());
    EXPECT_TRUE(delegate.lastMetadata.author.isEmpty());

    ASSERT_TRUE(waitForRequests(1));
    const ArchiveServerPeer::Request request = server->requests().at(0);
    EXPECT_EQ(request.callId, "qsp-" + uuid.toLatin1());
    EXPECT_EQ(request.contentType, "application/octet-stream");
    EXPECT_FALSE(request.wireBody.contains("secret-text"));
    ASSERT_TRUE(request.decrypted);
    EXPECT_EQ(request.type, QStringLiteral("request"));
    EXPECT_EQ(request.command, QStringLiteral("update"));
    EXPECT_EQ(request.subject, QStringLiteral("chat-message"));
    EXPECT_EQ(request.requestId(), id);
    EXPECT_EQ(request.data.value(QStringLiteral("flags")).toString(), QStringLiteral("upsert"));
    EXPECT_EQ(request.data.value(QStringLiteral("condition")).toMap().value(QStringLiteral("_id")).toString(),
              QStringLiteral("ObjectId(\"%1\")").arg(uuid));
    EXPECT_EQ(request.data.value(QStringLiteral("modifier")).toMap().value(QStringLiteral("$set")).toMap(),
              document);
    ASSERT_TRUE(request.data.contains(QStringLiteral("response_required")));
    EXPECT_EQ(request.data.value(QStringLiteral("response_required")).type(), QVariant::Bool);
    EXPECT_FALSE(request.data.value(QStringLiteral("response_required")).toBool());
    EXPECT_EQ(request.header("X-offline"), "yes");
    EXPECT_EQ(request.header("X-archive-test"), "on");

    // Asking for a reply leaves the key out.
    RecordingUpdateDelegate second;
    sendUpdate(core::Metadata::generateUuid(), &second, document, {}, true);
    ASSERT_TRUE(processEventsUntil([&] { return second.finished(); }, 10000));
    ASSERT_TRUE(waitForRequests(2));
    EXPECT_FALSE(server->requests().at(1).data.contains(QStringLiteral("response_required")));
}

// How the server's SIP answer ends a request: an update is confirmed by any
// 2xx; anything else, and for a query anything but 200, is a sending failure.
TEST_F(KivoStorClientTest, SipAnswersEndRequests)
{
    struct Case
    {
        bool query;
        int code;
        QStringList heard;
    };
    const QList<Case> cases{
        {false, 404, {QStringLiteral("sendingFailed 404"), QStringLiteral("finished 4")}},
        {false, 480, {QStringLiteral("sendingFailed 480"), QStringLiteral("finished 4")}},
        {false, 202, {QStringLiteral("successful"), QStringLiteral("finished 1")}},
        {true, 202, {QStringLiteral("sendingFailed"), QStringLiteral("finished 4")}},
        {true, 404, {QStringLiteral("sendingFailed"), QStringLiteral("finished 4")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.query ? "query answered " : "update answered ") + std::to_string(c.code));
        server->script({c.code});
        QStringList heard;
        if (c.query) {
            RecordingQueryDelegate delegate;
            ASSERT_FALSE(
                client->sendQuery(serverId(), QStringLiteral("s%1").arg(c.code), &delegate).isEmpty());
            ASSERT_TRUE(processEventsUntil([&] { return delegate.finished(); }, 10000));
            heard = delegate.heard;
        } else {
            RecordingUpdateDelegate delegate;
            const QString uuid = core::Metadata::generateUuid();
            sendUpdate(uuid, &delegate);
            ASSERT_TRUE(processEventsUntil([&] { return delegate.finished(); }, 10000));
            heard = delegate.heard;
            heard.replaceInStrings(QStringLiteral("successful %1 ").arg(uuid), QStringLiteral("successful"));
        }
        EXPECT_EQ(heard, c.heard);
        EXPECT_FALSE(client->hasRequestInProgress(c.query ? KivoStorClient::Query : KivoStorClient::Update,
                                                  QStringLiteral("s%1").arg(c.code)));
    }
}

// While one request is on the wire the others wait: queries before updates,
// each queue by its key, and a second update of a waiting document takes its
// place under the first one's id.
TEST_F(KivoStorClientTest, WaitingRequestsGoInKeyOrder)
{
    RecordingUpdateDelegate first;
    RecordingUpdateDelegate b;
    RecordingUpdateDelegate a;
    RecordingUpdateDelegate bAgain;
    RecordingQueryDelegate query;
    const QString firstId = sendUpdate(QStringLiteral("c-active"), &first);
    const QString bId = sendUpdate(QStringLiteral("b"), &b, QVariantMap{{QStringLiteral("v"), 1}});
    const QString aId = sendUpdate(QStringLiteral("a"), &a);
    const QString queryId = client->sendQuery(serverId(), QStringLiteral("pages"), &query, 10, 5);
    EXPECT_EQ(sendUpdate(QStringLiteral("b"), &bAgain, QVariantMap{{QStringLiteral("v"), 2}}), bId);
    EXPECT_TRUE(client->hasRequestInProgress(KivoStorClient::Update, QStringLiteral("b")));
    EXPECT_TRUE(client->hasRequestInProgress(KivoStorClient::Query, QStringLiteral("pages")));

    // The query holds the line until its page comes.
    ASSERT_TRUE(waitForRequests(2));
    ASSERT_EQ(server->requests().at(1).requestId(), queryId);
    ASSERT_TRUE(reply(QStringLiteral("query"), QStringLiteral("pages"),
                      ArchiveServerPeer::queryPage(queryId, 1, 1, QString(), {document(6)})));
    ASSERT_TRUE(waitForRequests(4));
    ASSERT_TRUE(processEventsUntil([&] { return bAgain.finished(); }, 10000));
    processEventsFor(200);

    const QList<ArchiveServerPeer::Request> requests = server->requests();
    ASSERT_EQ(requests.size(), 4);
    QStringList order;
    for (const ArchiveServerPeer::Request& request : requests)
        order << request.requestId();
    EXPECT_EQ(order, (QStringList{firstId, queryId, aId, bId}));
    EXPECT_EQ(
        requests.at(3).data.value(QStringLiteral("modifier")).toMap().value(QStringLiteral("$set")).toMap(),
        (QVariantMap{{QStringLiteral("v"), 2}}));
    EXPECT_EQ(requests.at(1).data.value(QStringLiteral("limit")).toInt(), 10);
    EXPECT_EQ(sinceSeqOf(requests.at(1)), 5);
    // Each went out with its headers and Call-ID, also from the queue.
    EXPECT_EQ(requests.at(2).callId, "qsp-a");
    EXPECT_EQ(requests.at(2).header("X-offline"), "yes");
    EXPECT_EQ(query.heard, (QStringList{QStringLiteral("page 1/1 6"), QStringLiteral("finished 1")}));
    EXPECT_EQ(storedSequence(QStringLiteral("pages")), 6u);
    // The replaced update hears nothing; its replacement all.
    EXPECT_TRUE(b.heard.isEmpty());
    EXPECT_EQ(bAgain.heard, (QStringList{QStringLiteral("successful b "), QStringLiteral("finished 1")}));
    EXPECT_EQ(a.heard.last(), QStringLiteral("finished 1"));
    EXPECT_EQ(first.heard.last(), QStringLiteral("finished 1"));
}

// Pages end a query: all of them in order, one out of order, or a database
// that is not the recorded one, which also starts the subject over.
TEST_F(KivoStorClientTest, QueryPagesEndTheQuery)
{
    struct Case
    {
        const char* name;
        QList<QPair<int, int>> pages; // page, pageCount
        QString databaseUuid;
        QStringList heard;
        unsigned int storedSequence;
    };
    const QList<Case> cases{
        {"pages 1 and 2 of 2",
         {{1, 2}, {2, 2}},
         QStringLiteral("db-1"),
         {QStringLiteral("page 1/2 11"), QStringLiteral("page 2/2 12"), QStringLiteral("finished 1")},
         12},
        {"pages 1 and 3 of 3",
         {{1, 3}, {3, 3}},
         QStringLiteral("db-1"),
         {QStringLiteral("page 1/3 11"), QStringLiteral("finished 2")},
         11},
        {"another database", {{1, 1}}, QStringLiteral("db-2"), {QStringLiteral("finished 7")}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString subject = QString::fromLatin1(c.name);
        // A subject read before from the database "db-1" up to 10.
        ASSERT_TRUE(LastSubjectDao::setSequence(10, subject, serverId(), LastSubjectDao::Query, false,
                                                alice.database));
        ASSERT_TRUE(LastSubjectDao::setDatabaseUuid(QStringLiteral("db-1"), subject, serverId(),
                                                    LastSubjectDao::Query, alice.database));
        RecordingQueryDelegate delegate;
        const int before = server->requests().size();
        const QString id = client->sendQuery(serverId(), subject, &delegate);
        ASSERT_TRUE(waitForRequests(before + 1));
        EXPECT_EQ(sinceSeqOf(server->requests().at(before)), 10);
        int seq = 10;
        for (const auto& page : c.pages) {
            // One at a time: the proxy need not keep two MESSAGEs in order.
            const int heard = delegate.heard.size();
            ASSERT_TRUE(reply(QStringLiteral("query"), subject,
                              ArchiveServerPeer::queryPage(id, page.first, page.second, c.databaseUuid,
                                                           {document(++seq)})));
            ASSERT_TRUE(processEventsUntil([&] { return delegate.heard.size() > heard; }, 10000));
        }
        ASSERT_TRUE(processEventsUntil([&] { return delegate.finished(); }, 10000));
        processEventsFor(100);
        EXPECT_EQ(delegate.heard, c.heard);
        EXPECT_EQ(storedSequence(subject), c.storedSequence);
        EXPECT_EQ(storedDatabaseUuid(subject, LastSubjectDao::Query), c.databaseUuid);
        EXPECT_EQ(client->recentDatabaseUuid(), c.databaseUuid);
    }

    // After the database changed the next query reads the subject from the start.
    RecordingQueryDelegate again;
    const int before = server->requests().size();
    const QString id = client->sendQuery(serverId(), QStringLiteral("another database"), &again);
    ASSERT_TRUE(waitForRequests(before + 1));
    EXPECT_EQ(sinceSeqOf(server->requests().at(before)), 0);
    ASSERT_TRUE(reply(QStringLiteral("query"), QStringLiteral("another database"),
                      ArchiveServerPeer::queryPage(id, 1, 1, QStringLiteral("db-2"), {document(1)})));
    ASSERT_TRUE(processEventsUntil([&] { return again.finished(); }, 10000));
    EXPECT_EQ(again.heard, (QStringList{QStringLiteral("page 1/1 1"), QStringLiteral("finished 1")}));
}

// A page the delegate refuses ends the query; a reply that is not the
// server's, or not for the active request, changes nothing.
TEST_F(KivoStorClientTest, RefusedPagesAndForeignRepliesAreHandled)
{
    RecordingQueryDelegate refusing;
    refusing.acceptPages = false;
    const QString refusedId = client->sendQuery(serverId(), QStringLiteral("refused"), &refusing);
    ASSERT_TRUE(waitForRequests(1));
    ASSERT_TRUE(reply(QStringLiteral("query"), QStringLiteral("refused"),
                      ArchiveServerPeer::queryPage(refusedId, 1, 2, QString(), {document(3)})));
    ASSERT_TRUE(processEventsUntil([&] { return refusing.finished(); }, 10000));
    EXPECT_EQ(refusing.heard, (QStringList{QStringLiteral("page 1/2 3"), QStringLiteral("finished 3")}));

    // Bob, who learnt the request id, answers in the server's place.
    ASSERT_NO_FATAL_FAILURE(startLayer(bob, options(), accountOf(bob)));
    ASSERT_NO_FATAL_FAILURE(storeKey(bob, alice.kivoId, alice.publicKey()));
    ASSERT_NO_FATAL_FAILURE(storeKey(alice, bob.kivoId, bob.publicKey()));
    RecordingQueryDelegate delegate;
    const QString id = client->sendQuery(serverId(), QStringLiteral("s"), &delegate);
    ASSERT_TRUE(waitForRequests(2));
    QObject::connect(alice.sip.get(), &KivoSip::messageReceived,
                     [&](const QString&, const QString& from, const QVariantMap&, const QVariantMap&) {
                         if (from == bob.kivoId)
                             delegate.heard << QStringLiteral("(bob's reply arrived)");
                     });
    const QString forged =
        JsonUtil::formatMessage(QStringLiteral("response"), QStringLiteral("query"), QStringLiteral("s"),
                                QVariant(ArchiveServerPeer::queryPage(id, 1, 1, QString(), {document(99)})));
    bob.sip->sendMessage(alice.kivoId, forged, false, false, false, nullptr, nullptr, QString(), -1,
                         QString());
    // A page for another request id.
    ASSERT_TRUE(reply(
        QStringLiteral("query"), QStringLiteral("s"),
        ArchiveServerPeer::queryPage(QStringLiteral("dsci-1-999999"), 1, 1, QString(), {document(98)})));
    ASSERT_TRUE(processEventsUntil(
        [&] { return delegate.heard.contains(QStringLiteral("(bob's reply arrived)")); }, 10000));
    processEventsFor(300);
    EXPECT_EQ(delegate.heard, QStringList{QStringLiteral("(bob's reply arrived)")});
    EXPECT_TRUE(client->hasRequestInProgress(KivoStorClient::Query, QStringLiteral("s")));

    ASSERT_TRUE(reply(QStringLiteral("query"), QStringLiteral("s"),
                      ArchiveServerPeer::queryPage(id, 1, 1, QString(), {document(4)})));
    ASSERT_TRUE(processEventsUntil([&] { return delegate.finished(); }, 10000));
    EXPECT_EQ(delegate.heard.mid(1),
              (QStringList{QStringLiteral("page 1/1 4"), QStringLiteral("finished 1")}));
    EXPECT_EQ(storedSequence(QStringLiteral("s")), 4u);
}

// A server that takes the request and never replies: the request ends when
// the response time-out runs out, and the next one goes.
TEST_F(KivoStorClientTest, SilenceEndsAsTimeOut)
{
    client->setResponseTimeout(300);
    RecordingQueryDelegate silent;
    RecordingUpdateDelegate waiting;
    client->sendQuery(serverId(), QStringLiteral("silent"), &silent);
    sendUpdate(QStringLiteral("after-silence"), &waiting);
    ASSERT_TRUE(processEventsUntil([&] { return silent.finished(); }, 10000));
    EXPECT_EQ(silent.heard, QStringList{QStringLiteral("finished 5")});
    ASSERT_TRUE(processEventsUntil([&] { return waiting.finished(); }, 10000));
    EXPECT_EQ(waiting.heard.last(), QStringLiteral("finished 1"));
}

// Replies to updates (when the server answers before its SIP 200 is taken
// up): a database other than the recorded one ends the update once and is
// recorded; the next reply from it is judged against it.
TEST_F(KivoStorClientTest, UpdateRepliesJudgeTheDatabase)
{
    const auto replyNow = [&](const QVariantMap& data) {
        client->onMessageReceived(alice.kivoId, serverId(),
                                  QVariantMap{{QStringLiteral("Type"), QStringLiteral("response")},
                                              {QStringLiteral("Command"), QStringLiteral("update")},
                                              {QStringLiteral("Subject"), QStringLiteral("chat-message")},
                                              {QStringLiteral("Data"), data}},
                                  QVariantMap());
    };
    RecordingUpdateDelegate changed;
    const QString changedId = sendUpdate(QStringLiteral("u1"), &changed, {}, {}, true);
    replyNow(ArchiveServerPeer::updateResult(changedId, QStringLiteral("db-9"), QStringLiteral("u1"),
                                             QStringLiteral("1-a")));
    EXPECT_EQ(changed.heard, QStringList{QStringLiteral("finished 7")});
    EXPECT_EQ(storedDatabaseUuid(QStringLiteral("chat-message"), LastSubjectDao::Update),
              QStringLiteral("db-9"));

    RecordingUpdateDelegate stored;
    const QString storedId = sendUpdate(QStringLiteral("u2"), &stored, {}, {}, true);
    // Not its id: the request stays.
    replyNow(ArchiveServerPeer::updateResult(changedId, QStringLiteral("db-9"), QStringLiteral("u2"),
                                             QStringLiteral("1-b")));
    EXPECT_TRUE(stored.heard.isEmpty());
    replyNow(ArchiveServerPeer::updateResult(storedId, QStringLiteral("db-9"), QStringLiteral("u2"),
                                             QStringLiteral("1-b")));
    EXPECT_EQ(stored.heard, (QStringList{QStringLiteral("successful u2 1-b"), QStringLiteral("finished 1")}));

    RecordingUpdateDelegate refused;
    const QString refusedId = sendUpdate(QStringLiteral("u3"), &refused, {}, {}, true);
    replyNow(ArchiveServerPeer::updateError(refusedId, QStringLiteral("db-9"), 11000,
                                            QStringLiteral("duplicate")));
    EXPECT_EQ(refused.heard,
              (QStringList{QStringLiteral("failed 11000 duplicate"), QStringLiteral("finished 6")}));

    // Their SIP 200s come later and find nothing to end.
    ASSERT_TRUE(waitForRequests(3));
    processEventsFor(300);
    EXPECT_EQ(changed.heard.size(), 1);
    EXPECT_EQ(stored.heard.size(), 2);
    EXPECT_EQ(refused.heard.size(), 2);
}

// A status that comes after its request was cancelled finds no request, not
// the one sent after it; the cancel sends the next waiting request.
TEST_F(KivoStorClientTest, LateStatusForCancelledRequestChangesNothing)
{
    server->script({404, 200, 200});
    RecordingQueryDelegate cancelled;
    RecordingUpdateDelegate other;
    RecordingUpdateDelegate next;
    const QString queryId = client->sendQuery(serverId(), QStringLiteral("withdrawn"), &cancelled);
    // A waiting update of the same subject goes with it; one of another
    // subject stays.
    client->sendUpdate(serverId(), {}, {}, QStringLiteral("same-subject"), QStringLiteral("withdrawn"),
                       &other, false);
    sendUpdate(QStringLiteral("next"), &next);
    client->cancelAllRequestsForSubject(QStringLiteral("withdrawn"));
    EXPECT_EQ(other.heard, QStringList{QStringLiteral("finished 8")});
    EXPECT_EQ(cancelled.heard, QStringList{QStringLiteral("finished 8")});
    EXPECT_FALSE(client->hasRequestInProgress(KivoStorClient::Query, QStringLiteral("withdrawn")));
    // The next one went out at once.
    EXPECT_TRUE(client->hasRequestInProgress(KivoStorClient::Update, QStringLiteral("chat-message")));

    // The query's 404 comes while the update is on the wire.
    ASSERT_TRUE(waitForRequests(3));
    ASSERT_TRUE(processEventsUntil([&] { return next.finished(); }, 10000));
    processEventsFor(300);
    const QList<ArchiveServerPeer::Request> requests = server->requests();
    ASSERT_EQ(requests.size(), 3);
    EXPECT_EQ(requests.at(0).requestId(), queryId);
    EXPECT_EQ(requests.at(0).code, 404);
    // The cancel and the next request leave together; the proxy may swap them.
    const auto cancel =
        std::find_if(requests.begin(), requests.end(), [](const ArchiveServerPeer::Request& r) {
            return r.command == QLatin1String("cancel");
        });
    ASSERT_NE(cancel, requests.end());
    EXPECT_EQ(cancel->subject, QStringLiteral("withdrawn"));
    EXPECT_EQ(cancel->requestId(), queryId);
    EXPECT_EQ(cancel->header("X-offline"), QByteArray());
    EXPECT_EQ((requests.at(1).callId == "qsp-next") + (requests.at(2).callId == "qsp-next"), 1);
    EXPECT_EQ(cancelled.heard, QStringList{QStringLiteral("finished 8")});
    EXPECT_EQ(next.heard, (QStringList{QStringLiteral("successful next "), QStringLiteral("finished 1")}));
}

// A delegate destroyed first is never called, whether its request was on the
// wire or waiting; the waiting one is dropped, and the line moves on.
TEST_F(KivoStorClientTest, DestroyedDelegateIsNeverCalled)
{
    auto active = std::make_unique<RecordingUpdateDelegate>();
    auto waiting = std::make_unique<RecordingUpdateDelegate>();
    auto waitingQuery = std::make_unique<RecordingQueryDelegate>();
    RecordingUpdateDelegate survivor;
    sendUpdate(QStringLiteral("gone-active"), active.get());
    sendUpdate(QStringLiteral("gone-waiting"), waiting.get());
    client->sendQuery(serverId(), QStringLiteral("gone-query"), waitingQuery.get());
    sendUpdate(QStringLiteral("survivor"), &survivor);
    active.reset();
    waiting.reset();
    waitingQuery.reset();
    EXPECT_FALSE(client->hasRequestInProgress(KivoStorClient::Update, QStringLiteral("gone-waiting")));
    EXPECT_FALSE(client->hasRequestInProgress(KivoStorClient::Query, QStringLiteral("gone-query")));
    ASSERT_TRUE(processEventsUntil([&] { return survivor.finished(); }, 10000));
    ASSERT_TRUE(waitForRequests(2));
    processEventsFor(200);
    const QList<ArchiveServerPeer::Request> requests = server->requests();
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(requests.at(0).callId, "qsp-gone-active");
    EXPECT_EQ(requests.at(1).callId, "qsp-survivor");

    // A client that goes first leaves its delegates nothing to tell.
    auto shortLived = makeClient();
    auto delegate = std::make_unique<RecordingUpdateDelegate>();
    shortLived->sendUpdate(serverId(), {}, {}, QStringLiteral("short"), QStringLiteral("chat-message"),
                           delegate.get(), false);
    shortLived.reset();
    delegate.reset();
    ASSERT_TRUE(waitForRequests(3));
    processEventsFor(200);
}

} // namespace
} // namespace kivo::test
