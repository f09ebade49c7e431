// The service's status NOTIFYs through a real Kamailio, from the test
// service's SIP side to a layer: each kind turns into its signal.

#include "LayerFixture.h"

namespace {

using kivo::test::LayerFixture;
using kivo::test::processEventsUntil;

// The local clock of the layer, and the server's clock 30 s behind it.
constexpr qint64 kLocalNowMs = Q_INT64_C(1800000000000);
constexpr const char* kServerNow = "1799999970";

struct NotifyCase
{
    const char* callId;
    const char* xEvent;
    int eventCode;
    // The signal as the test writes it down; empty: none.
    const char* signal;
};

// Every status kind, valid and not, in the order they are sent. Times are
// the server's (1799999000) and come out 30 s later.
const NotifyCase kCases[] = {
    // A failure status needs neither a delivery count nor a time...
    {"n1", "id=m-status; delivered-to=ann; rcount=2; dcount=0", 404, "m-status n1 404 ann 0 2 0"},
    // ... a success does.
    {"n2", "id=m-status; delivered-to=ann; rcount=2; dcount=0", 200, ""},
    {"n3", "id=m-status; delivered-to=ann; rcount=2; dcount=1; delivered-at=1799999000", 200,
     "m-status n3 200 ann 1 2 1799999030"},
    // The same parameters in another order.
    {"n4", "delivered-at=1799999000; dcount=1; rcount=2; delivered-to=ann; id=m-status", 200,
     "m-status n4 200 ann 1 2 1799999030"},
    {"n5", "id=recipient-status; recipient-id=bob; status=read; status-code=3; at=1799999000; rcount=2", 0,
     "recipient-status n5 bob 3 read 1799999030 2"},
    {"n6", "recipient-id=bob; id=recipient-status; status=delivered", 0,
     "recipient-status n6 bob 0 delivered 0 0"},
    {"n7", "id=recipient-status; status=delivered", 0, ""},
    // The code comes from Event or a bare number, never from the tail of "ann1".
    {"n8", "id=opened; by=ann1; rcount=3; count=1; at=1799999000", 0, "opened n8 ann1 1 3 1799999030"},
    // After 2038.
    {"n9", "id=acked; by=ann; rcount=3; count=2; at=4102444800", 0, "acked n9 ann 2 3 4102444830"},
    {"n10", "id=acked; by=ann; rcount=3; count=0; at=1799999000", 0, ""},
    {"n11", "id=deleted; reason=recall; by=ann; at=1799999000", 0, "recalled n11 ann 1799999030"},
    {"n12", "id=deleted; reason=recall; by=ann", 0, ""},
    {"n13", "id=deleted; reason=user", 0, "deleted n13"},
    {"n14", "id=deleted", 0, "deleted n14"},
    // Without a kind: answered, nothing else, not even counted.
    {"n15", "status=lost", 0, ""},
    // A retransmission of n3: answered, counted, not told again.
    {"n3", "id=m-status; delivered-to=ann; rcount=2; dcount=1; delivered-at=1799999000", 200, ""},
    {"end", "id=deleted; reason=user", 0, "deleted end"},
};

class KivoSipNotify : public LayerFixture
{
protected:
    void record(KivoSip& layer)
    {
        auto add = [this](const QStringList& parts) { heard.push_back(parts.join(QLatin1Char(' '))); };
        auto n = [](qint64 value) { return QString::number(value); };
        QObject::connect(&layer, &KivoSip::pendingMessageStatusChanged,
                         [=](const QString& callId, int status, const QString& to, int d, int r, qint64 at) {
                             add({QStringLiteral("m-status"), callId, n(status), to, n(d), n(r), n(at)});
                         });
        QObject::connect(
            &layer, &KivoSip::messageRecipientStatusChanged,
            [=](const QString& callId, const QString& id, int code, const QString& text, qint64 at, int r) {
                add({QStringLiteral("recipient-status"), callId, id, n(code), text, n(at), n(r)});
            });
        QObject::connect(&layer, &KivoSip::messageOpened,
                         [=](const QString& callId, const QString& by, int c, int r, qint64 at) {
                             add({QStringLiteral("opened"), callId, by, n(c), n(r), n(at)});
                         });
        QObject::connect(&layer, &KivoSip::messageAcked,
                         [=](const QString& callId, const QString& by, int c, int r, qint64 at) {
                             add({QStringLiteral("acked"), callId, by, n(c), n(r), n(at)});
                         });
        QObject::connect(&layer, &KivoSip::messageRecalled,
                         [=](const QString& callId, const QString& by, qint64 at) {
                             add({QStringLiteral("recalled"), callId, by, n(at)});
                         });
        QObject::connect(&layer, &KivoSip::messageDeleted, [=](const QString& callId) {
            add({QStringLiteral("deleted"), callId});
        });
        QObject::connect(&layer, &KivoSip::regInfoReceived,
                         [this](int pending) { regInfos.push_back(pending); });
    }

    bool sendAndWait(const QByteArray& xEvent, int code, const QByteArray& callId)
    {
        const int before = service->notifies().size();
        if (!service->sendNotify("alice", xEvent, code, callId))
            return false;
        return service->waitFor([&] {
            const auto sent = service->notifies();
            return sent.size() > before && sent.last().status >= 200;
        });
    }

    std::vector<QString> heard;
    std::vector<int> regInfos;
};

TEST_F(KivoSipNotify, EachKindTurnsIntoItsSignalWithTheServerTimeDeltaApplied)
{
    startKamailio();
    startService();
    SipLayerOptions o = options();
    o.wallClock = [] { return kLocalNowMs; };
    KivoSip& layer = makeLayer(o, settings());
    record(layer);
    ASSERT_TRUE(layer.start());
    ASSERT_TRUE(processEventsUntil([&] { return !regInfos.empty(); }, 20000));

    // The server's clock 30 s behind, and a dump big enough to count into.
    ASSERT_TRUE(sendAndWait(QByteArray("id=reginfo; tse=") + kServerNow + "; pending-messages=100", 0, "r1"));
    ASSERT_TRUE(processEventsUntil([&] { return regInfos.size() == 2; }));
    EXPECT_EQ(regInfos[1], 100);
    EXPECT_EQ(layer.serverTimeDelta(), 30);
    // Without pending-messages the stored count is told again.
    ASSERT_TRUE(sendAndWait("id=reginfo", 0, "r2"));
    ASSERT_TRUE(processEventsUntil([&] { return regInfos.size() == 3; }));
    EXPECT_EQ(regInfos[2], 100);

    std::vector<QString> expected;
    int counted = 0;
    for (const NotifyCase& c : kCases) {
        ASSERT_TRUE(sendAndWait(c.xEvent, c.eventCode, c.callId)) << c.callId;
        EXPECT_EQ(service->notifies().last().status, 200) << c.callId;
        if (*c.signal)
            expected.push_back(QString::fromLatin1(c.signal));
        counted += QByteArray(c.xEvent).contains("id=") ? 1 : 0;
    }
    ASSERT_TRUE(
        processEventsUntil([&] { return !heard.empty() && heard.back() == QLatin1String("deleted end"); }));
    EXPECT_EQ(heard, expected);
    ASSERT_TRUE(processEventsUntil([&] { return layer.receivedMessagesAndNotifiesCount() == counted; }))
        << layer.receivedMessagesAndNotifiesCount() << " of " << counted;
    EXPECT_TRUE(layer.isDuringMessageDump());
    EXPECT_EQ(layer.statReceivedNotifies(), 3 + static_cast<int>(std::size(kCases)));

    // The paged status download hands texts without the final ";", and a
    // deletion may name no message.
    heard.clear();
    KivoSip::processEventValue(QString(), QStringLiteral("id=deleted; reason=user"), 0, 0);
    KivoSip::processEventValue(QStringLiteral("p1"),
                               QStringLiteral("id=opened; by=ann; rcount=2; count=1; at=100"), 0, 0);
    ASSERT_TRUE(processEventsUntil([&] { return heard.size() == 2; }));
    EXPECT_EQ(heard[0], QStringLiteral("deleted "));
    EXPECT_EQ(heard[1], QStringLiteral("opened p1 ann 1 2 130"));
}

TEST_F(KivoSipNotify, TheEndOfTheDumpIsTold)
{
    startKamailio();
    startService();
    KivoSip& layer = makeLayer(options(), settings());
    record(layer);
    std::vector<bool> finished;
    QObject::connect(&layer, &KivoSip::messageDumpFinished, [&](bool error) { finished.push_back(error); });
    ASSERT_TRUE(layer.start());
    ASSERT_TRUE(processEventsUntil([&] { return !regInfos.empty(); }, 20000));
    ASSERT_TRUE(sendAndWait("id=reginfo; pending-messages=5", 0, "r1"));
    ASSERT_TRUE(processEventsUntil([&] { return layer.isDuringMessageDump(); }));
    ASSERT_TRUE(sendAndWait("id=message-end", 0, "e1"));
    ASSERT_TRUE(processEventsUntil([&] { return !finished.empty(); }));
    EXPECT_FALSE(finished[0]);
    EXPECT_FALSE(layer.isDuringMessageDump());
}

} // namespace
