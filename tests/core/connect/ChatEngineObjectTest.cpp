#include "EngineFixture.h"

#include "core/connect/store/DBHelperConversation.h"

#include <gtest/gtest.h>

using namespace kivo::test;
using core::connect::ChatMessage;
using core::connect::DBHelperConversation;

namespace {

// The engine over a SIP layer that is not started: its signals are emitted
// by hand, as the layer would.
class ChatEngineObject : public EngineFixture
{
protected:
    std::unique_ptr<RiruDodevar> idleEngine(core::connect::ChatArchivePush* archive)
    {
        sip = std::make_unique<KivoSip>();
        auto engine = std::make_unique<RiruDodevar>(archive, sip.get(), nullptr);
        engine->setDatabase(alice.database);
        return engine;
    }

    void TearDown() override
    {
        engine.reset();
        sip.reset();
        EngineFixture::TearDown();
    }

    std::unique_ptr<KivoSip> sip;
    std::unique_ptr<RiruDodevar> engine;
};

enum class Event { Registered, Unregistered, RegInfo, DumpFinished };

struct Step
{
    Event event;
    int resends; // runs of the resend loop so far
};

// Several devices share the account: a registration waits for its
// registration info; an unregistration makes the next one wait again. Without
// an archive client the reactions still ask the resend loop.
TEST_F(ChatEngineObject, ARegistrationWaitsForItsRegistrationInfoBeforeResending)
{
    const std::vector<Step> steps = {
        {Event::Registered, 0}, {Event::RegInfo, 1}, {Event::Registered, 2},   {Event::Unregistered, 2},
        {Event::Registered, 2}, {Event::RegInfo, 3}, {Event::DumpFinished, 4},
    };
    VerboseLogs verbose;
    // One message waits for the loop: every run either hands it over or
    // finds itself waiting for it, and says so.
    KivoUserDao::setMyId(alice.kivoId);
    for (bool withArchive : {false, true}) {
        RecordingArchivePush archive;
        engine = idleEngine(withArchive ? &archive : nullptr);
        if (!withArchive) {
            ChatMessage waiting;
            waiting.conversationId = engine->createConversation(bob.kivoId, QStringLiteral("Rounds")).id;
            waiting.fromUserId = alice.kivoId;
            waiting.toUserId = bob.kivoId;
            waiting.metadata = core::Metadata::createNew();
            waiting.deliveryStatus = 408;
            waiting.failedAttempts = 1;
            ASSERT_GT(DBHelperConversation::addMessage(waiting, alice.database), 0);
        }
        LogCapture::instance().clear();
        EXPECT_EQ(engine->isKivoStorEnabled(), withArchive);
        int step = 0;
        for (const Step& s : steps) {
            switch (s.event) {
            case Event::Registered:
                emit sip->registrationStatusChanged(true, 200, false);
                break;
            case Event::Unregistered:
                emit sip->registrationStatusChanged(false, 0, false);
                break;
            case Event::RegInfo:
                emit sip->regInfoReceived(0);
                break;
            case Event::DumpFinished:
                emit sip->messageDumpFinished(false);
                break;
            }
            EXPECT_EQ(resendLoopRuns(), s.resends)
                << "step " << step << (withArchive ? " with" : " without") << " archive";
            ++step;
        }
        // The first qualifying registration starts an archive push; the
        // later ones of the same day do not.
        EXPECT_EQ(archive.pushes, withArchive ? 1 : 0);
        engine.reset();
    }
}

// Messages the user left sending in an earlier session time out; other
// senders' rows and finished rows stay.
TEST_F(ChatEngineObject, SetUserTimesOutTheUsersOwnMessagesLeftSending)
{
    engine = idleEngine(nullptr);
    const int conversationId = engine->createConversation(bob.kivoId, QStringLiteral("Rounds")).id;
    ASSERT_GT(conversationId, 0);
    auto add = [&](const QString& from, int status) {
        ChatMessage m;
        m.conversationId = conversationId;
        m.fromUserId = from;
        m.toUserId = from == alice.kivoId ? bob.kivoId : alice.kivoId;
        m.metadata = core::Metadata::createNew();
        m.deliveryStatus = status;
        m.failedAttempts = 1;
        return DBHelperConversation::addMessage(m, alice.database);
    };
    const int mine = add(alice.kivoId, 0);
    const int delivered = add(alice.kivoId, 200);
    const int theirs = add(bob.kivoId, 0);
    KivoUser me;
    me.kivoId = alice.kivoId;
    engine->setUser(me);
    const auto row = [&](int id) { return DBHelperConversation::getMessage(id, alice.database); };
    EXPECT_EQ(row(mine)->deliveryStatus, 408);
    EXPECT_EQ(row(mine)->failedAttempts, 2);
    EXPECT_EQ(row(delivered)->deliveryStatus, 200);
    EXPECT_EQ(row(delivered)->failedAttempts, 1);
    EXPECT_EQ(row(theirs)->deliveryStatus, 0);
    EXPECT_EQ(row(theirs)->failedAttempts, 1);
}

class RecordingContactSync : public core::connect::ChatContactSync
{
public:
    void deleteAllAvatars() override { calls << QStringLiteral("avatars"); }
    void getSecuritySettings() override { calls << QStringLiteral("security"); }
    void getUserConfig() override { calls << QStringLiteral("config"); }
    void getQuickMessages() override { calls << QStringLiteral("quick"); }
    void getAllOnCallGroups() override { calls << QStringLiteral("oncall"); }
    void continueGetPagedContacts() override { calls << QStringLiteral("contacts"); }
    QStringList calls;
};

TEST_F(ChatEngineObject, ContactSyncAsksInOrderAndSkipsThePagedContactsOnRequest)
{
    engine = idleEngine(nullptr);
    RecordingContactSync sync;
    engine->setContactSync(&sync);
    int started = 0;
    QObject::connect(engine.get(), &RiruDodevar::syncContactsStarted, [&] { ++started; });
    engine->syncContacts(true);
    EXPECT_EQ(sync.calls.join(QLatin1Char(' ')), QStringLiteral("avatars security config quick oncall"));
    sync.calls.clear();
    engine->syncContacts();
    EXPECT_EQ(sync.calls.join(QLatin1Char(' ')),
              QStringLiteral("avatars security config quick oncall contacts"));
    EXPECT_EQ(started, 2);
}

// An engine deleted while its copy is in flight leaves no callback behind:
// the answer that arrives later reaches nothing.
TEST_F(ChatEngineObject, DeletingTheEngineUnregistersItsStatusCallback)
{
    ASSERT_NO_FATAL_FAILURE(startEngines());
    core::connect::SendMessageParams params;
    params.to = bob.kivoId;
    params.text = QStringLiteral("going");
    const std::shared_ptr<ChatMessage> message = aliceEngine->sendMessage(params);
    ASSERT_TRUE(message);
    ASSERT_EQ(alice.sip->trackedMessageCount(), 1);
    aliceEngine.reset();
    ASSERT_TRUE(waitForIm(alice, 1));
    ASSERT_TRUE(processEventsUntil([&] { return alice.sip->trackedMessageCount() == 0; }, 10000));
    processEventsFor(200);
    // The recipient copy never left: only the engine's status would send it.
    EXPECT_TRUE(bob.received.empty());
    EXPECT_EQ(message->selfDeliveryStatus, 0);
}

} // namespace

namespace {

// The session's attachment objects end with it: after the engine is gone, a
// read of the same row (the next session's) gets an object of its own, even
// while an old holder keeps the first one.
TEST_F(ChatEngineObject, TheEnginesEndForgetsItsAttachmentObjects)
{
    engine = idleEngine(nullptr);
    auto attachment = core::connect::ChatMessageAttachmentSharedPtr::create();
    attachment->uuid = uuid();
    attachment->fileName = QStringLiteral("scan.pdf");
    ASSERT_TRUE(DBHelperConversation::insertAttachment(attachment, alice.database));
    ASSERT_EQ(DBHelperConversation::getAttachment(attachment->id, alice.database), attachment);
    engine.reset();
    const auto read = DBHelperConversation::getAttachment(attachment->id, alice.database);
    ASSERT_TRUE(read);
    EXPECT_NE(read, attachment);
    EXPECT_EQ(read->fileName, QStringLiteral("scan.pdf"));
}

} // namespace
