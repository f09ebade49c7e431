// kxlib's paged downloads of stored messages, statuses and change
// notifications through the real desktop web client against the test service.
#include "WebTest.h"

#include "KeyForms.h"
#include "StoredTrafficOperations.h"
#include "TestKeys.h"
#include "webclient/WebClient.h"
#include "duvoz/duvoz/controller/KxGetMessagesTask.h"
#include "duvoz/duvoz/crypto/KxCrypto.h"
#include "duvoz/duvoz/web/messaging/KxGetPagedChangeNotificationsWebService.h"
#include "duvoz/duvoz/web/messaging/KxGetPagedSecureMessageStatusesWebService.h"
#include "duvoz/duvoz/web/messaging/KxGetPagedSecureMessagesWebService.h"

#include <QCoreApplication>
#include <QThreadPool>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kivo::test {
namespace {

using kx::web::GetPagedMessagesBaseWebService;
using kx::web::GetPagedSecureMessagesWebService;
using kx::web::StoredTrafficReceiver;
using KxError = kx::web::KivoWebError;

// Runs the paged downloads of stored messages, statuses and change notifications against a test
// service and checks what reaches the desktop's side. The fixture stores items in the service's
// state, a download or a GetMessagesTask fetches them through the WebClient, and a
// RecordingReceiver notes what it is handed. Crypto object and receiver are installed
// process-wide, so TearDown has to drain the thread pool before it takes them away. Messages
// arrive on a pool thread under the receiver's mutex, while the callbacks need the event loop,
// which is why the tests wait by processing events.
const QString alice = QStringLiteral("u100");
// Derived from the same PEM that SetUp loads as the private key, so whatever encryptedForMe
// produces can be decrypted by the installed crypto object.
const std::string myPublicKey = publicKeySpki(Rsa2048Pem);

// The desktop's side as the downloads see it: everything handed over is
// recorded. A test may hold the pool thread inside the first stored message.
class RecordingReceiver : public StoredTrafficReceiver
{
public:
    // Must equal the id in alice: the tests address messages to u100 when they expect decryption,
    // and to another id, such as g-7, when they expect the body to pass on still encrypted.
    std::string ownKivoId() const override { return "u100"; }
    void receiveStoredMessage(const StoredSipMessage& message) override
    {
        // A unique_lock, because the wait below has to give the mutex up while it blocks; with it
        // held throughout, release() could not get in to clear the flag.
        std::unique_lock<std::mutex> lock(mutex);
        // Counted before the wait, so a test can see that the pool thread is in here while
        // received does not yet show the message.
        ++inside;
        changed.notify_all();
        // With holdInside false the predicate is true at once and nothing blocks. With it true the
        // thread stays here until release() is called, and the predicate also covers spurious
        // wake-ups.
        changed.wait(lock, [this] { return !holdInside; });
        received.push_back(message);
    }
    void parkUndecryptableMessage(const StoredSipMessage& message) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        parked.push_back(message);
    }
    void receiveStatus(const std::string& callId, const std::string& status) override
    {
        // Joined into one string, such as m-0=200, so that a test can compare the whole list in
        // one expectation.
        statuses.push_back(callId + "=" + status);
    }
    // Turning acceptChangeNotifications off is how a test makes the last stage of the task fail
    // without a fault on the service.
    bool canReceiveChangeNotifications() const override { return acceptChangeNotifications; }
    void receiveChangeNotification(const std::string& messageJson) override
    {
        changeNotifications.push_back(messageJson);
    }

    // Returns a copy made under the lock, so the caller can walk it while a pool thread may still
    // be adding messages.
    std::vector<StoredSipMessage> receivedMessages()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return received;
    }
    // Lets a held pool thread go on. Calling it with nothing held changes nothing, so TearDown can
    // do so after each test.
    void release()
    {
        std::lock_guard<std::mutex> lock(mutex);
        holdInside = false;
        changed.notify_all();
    }

    // Guards holdInside, inside, received and parked. The statuses and change notifications are
    // recorded without it and are read after the task has reported.
    std::mutex mutex;
    std::condition_variable changed;
    bool holdInside = false;
    int inside = 0;
    std::vector<StoredSipMessage> received;
    std::vector<StoredSipMessage> parked;
    std::vector<std::string> statuses;
    std::vector<std::string> changeNotifications;
    bool acceptChangeNotifications = true;
};

// What a download's callback reported. A count of -1 means that nothing was reported yet, which a
// real count of 0 could not tell, and calls would show a callback that ran twice.
struct PageOutcome
{
    int calls = 0;
    KxError error;
    int count = -1;
};

class KxStoredTrafficTest : public WebTest
{
protected:
    void SetUp() override
    {
        WebTest::SetUp();
        client = std::make_unique<WebClient>();
        client->setWebServerAddress(service.url());
        client->setCredentials(QStringLiteral("alice@example.test"), QStringLiteral("Alice-pw-1"));
        ASSERT_TRUE(crypto.setKeys(myPublicKey, Rsa2048Pem, ""));
        kx::Crypto::setInstance(&crypto);
        receiver = std::make_shared<RecordingReceiver>();
        // The receiver is set on the class, not on one download, so the downloads that
        // GetMessagesTask creates by itself use it too.
        GetPagedMessagesBaseWebService::setReceiver(receiver);
    }
    void TearDown() override
    {
        // Has to come before waitForDone: a pool thread still held inside receiveStoredMessage
        // would keep the wait from ending.
        receiver->release();
        // Jobs on the pool use both the receiver and the crypto object, so they must have finished
        // before these two are taken away below.
        QThreadPool::globalInstance()->waitForDone();
        GetPagedMessagesBaseWebService::setReceiver(nullptr);
        kx::Crypto::setInstance(nullptr);
        client.reset();
        WebTest::TearDown();
    }

    // Builds a message as the service stores it. The conversation header ends in a carriage return
    // on purpose: the download is expected to strip it before the receiver sees the header.
    static QVariantMap storedMessage(const QString& callId, const QString& to, const QString& body,
                                     const QString& contentType)
    {
        return {{QStringLiteral("callid"), callId},
                {QStringLiteral("from"), QStringLiteral("sip:u101@example.test")},
                {QStringLiteral("to"), to},
                {QStringLiteral("body"), body},
                {QStringLiteral("Content-Type"), contentType},
                {QStringLiteral("X-conversation-uuid"), QStringLiteral("c-1\r")}};
    }
    // Encrypts to Alice's own public key. The check is an EXPECT because gtest's ASSERT macros
    // return without a value and cannot be used in a function that returns one.
    static QString encryptedForMe(const std::string& text)
    {
        bool ok = false;
        const std::string body = kx::Crypto::encryptToBase64WithKey(text, myPublicKey, &ok);
        EXPECT_TRUE(ok);
        return QString::fromStdString(body);
    }
    // Adds the item to Alice's list under itemsKey, the same name that pageOfKeptItems is given
    // when a test serves the pages itself.
    void keep(const char* itemsKey, const QVariantMap& item)
    {
        service.withState([&](ServiceState& state) { state.keepItem(alice, QLatin1String(itemsKey), item); });
    }
    // Call ids run from m-0 to m-(count - 1) in the order of storing, which lets a test check the
    // order of arrival. The text/plain type keeps decryption out of it.
    void keepMessages(int count)
    {
        for (int i = 0; i < count; ++i)
            keep("secure_messages",
                 storedMessage(QStringLiteral("m-%1").arg(i), alice, QStringLiteral("plain %1").arg(i),
                               QStringLiteral("text/plain")));
    }
    // QList::value gives an empty request for an index out of range, so a request that was not
    // made shows up as a failed comparison and not as a crash.
    QVariantMap requestData(const char* operation, int index)
    {
        return service.requests(QLatin1String(operation)).value(index).data;
    }

    // The callback keeps a reference to the outcome, which therefore has to outlive the download.
    GetPagedMessagesBaseWebService::Callback recordInto(PageOutcome& outcome)
    {
        return [&outcome](const KxError& error, int count) {
            ++outcome.calls;
            outcome.error = error;
            outcome.count = count;
        };
    }
    bool waitFor(const PageOutcome& outcome)
    {
        return processEventsUntil([&] { return outcome.calls > 0; }, 30000);
    }

    kx::Crypto crypto;
    std::shared_ptr<RecordingReceiver> receiver;
    std::unique_ptr<WebClient> client;
};

TEST_F(KxStoredTrafficTest, PagesArriveInOrderOnceEachThroughAFailedPage)
{
    // 250 messages at 50 a page fill five pages exactly. The last one gives no hint that it is the
    // last, so a further request has to find nothing.
    keepMessages(250);
    // The third page fails once with a server error and is asked for again.
    int requests = 0;
    service.addOperation(QStringLiteral("get_paged_secure_messages"), [&requests](OperationContext& context) {
        // The third request asks for m-100 to m-149. The counter has moved on to 4 by the time of
        // the repeat, so that one is answered normally.
        if (++requests == 3) {
            OperationReply failure;
            failure.raw = HttpResponse::error(500, QStringLiteral("busy"), 500);
            return failure;
        }
        return pageOfKeptItems(context, "secure_messages", "msg_marker", "last_msg_marker");
    });
    GetPagedSecureMessagesWebService download;
    download.setPerPage(50);
    PageOutcome outcome;
    download.call(true, recordInto(outcome));
    ASSERT_TRUE(waitFor(outcome));
    EXPECT_TRUE(outcome.error.isSuccess()) << outcome.error.toString();
    // The total over the pages; the page that failed and came again is counted once.
    EXPECT_EQ(outcome.count, 250);

    const std::vector<StoredTrafficReceiver::StoredSipMessage> received = receiver->receivedMessages();
    ASSERT_EQ(received.size(), 250u);
    for (int i = 0; i < 250; ++i)
        ASSERT_EQ(received[i].callId, "m-" + std::to_string(i));
    // Five full pages, the failed one again, and the empty page that ends it.
    ASSERT_EQ(service.requestCount(QStringLiteral("get_paged_secure_messages")), 7);
    // The true given to call() goes out with the first request, which has no marker yet. The later
    // page checked below says false.
    EXPECT_EQ(requestData("get_paged_secure_messages", 0).value(QStringLiteral("empty_db")), true);
    EXPECT_FALSE(requestData("get_paged_secure_messages", 0).contains(QStringLiteral("msg_marker")));
    // Indexes 2 and 3 are the failed request and its repeat. Equal data means the marker did not
    // move on over the failure, so no page is skipped.
    EXPECT_EQ(requestData("get_paged_secure_messages", 2), requestData("get_paged_secure_messages", 3));
    const QVariantMap second = requestData("get_paged_secure_messages", 1);
    EXPECT_EQ(second.value(QStringLiteral("empty_db")), false);
    EXPECT_EQ(second.value(QStringLiteral("per_page")), 50);
    EXPECT_EQ(second.value(QStringLiteral("msg_marker")), QStringLiteral("50"));
}

TEST_F(KxStoredTrafficTest, MessagesToMeAreDecryptedOthersPassOnAndTheUndecryptableAreParked)
{
    // The content type ends in a carriage return here as well, so the message is recognised as
    // encrypted only if that is stripped first.
    keep("secure_messages", storedMessage(QStringLiteral("m-mine"), alice, encryptedForMe("hello Alice"),
                                          QStringLiteral("application/octet-stream\r")));
    // Addressed to a group and not to Alice: body and content type are expected to arrive
    // unchanged.
    keep("secure_messages",
         storedMessage(QStringLiteral("m-group"), QStringLiteral("g-7"), QStringLiteral("Z3JvdXA="),
                       QStringLiteral("application/octet-stream")));
    // This body was not encrypted for Alice's key, so decrypting it fails and the message must be
    // parked instead of dropped.
    keep("secure_messages", storedMessage(QStringLiteral("m-broken"), alice, QStringLiteral("bm90IFJTQQ=="),
                                          QStringLiteral("application/octet-stream")));
    keep("secure_messages", storedMessage(QStringLiteral("m-plain"), alice, QStringLiteral("as it is"),
                                          QStringLiteral("text/plain")));
    GetPagedSecureMessagesWebService download;
    PageOutcome outcome;
    download.call(false, recordInto(outcome));
    ASSERT_TRUE(waitFor(outcome));
    ASSERT_TRUE(outcome.error.isSuccess()) << outcome.error.toString();
    // The parked message counts too: three received and one parked make 4.
    EXPECT_EQ(outcome.count, 4);

    const auto received = receiver->receivedMessages();
    // An ASSERT, because the loop below uses the same index into a table of three entries.
    ASSERT_EQ(received.size(), 3u);
    const struct
    {
        const char* callId;
        const char* body;
        const char* contentType;
    } expected[] = {{"m-mine", "hello Alice", "text/plain"},
                    {"m-group", "Z3JvdXA=", "application/octet-stream"},
                    {"m-plain", "as it is", "text/plain"}};
    for (std::size_t i = 0; i < received.size(); ++i) {
        EXPECT_EQ(received[i].callId, expected[i].callId);
        EXPECT_EQ(received[i].body, expected[i].body) << expected[i].callId;
        EXPECT_EQ(received[i].contentType, expected[i].contentType) << expected[i].callId;
        EXPECT_EQ(received[i].from, "sip:u101@example.test");
        EXPECT_EQ(received[i].headers.at("X-conversation-uuid"), "c-1") << "the trailing CR goes";
        // The call id is added to the headers, while the content type is taken out of them and
        // handed over in its own field.
        EXPECT_EQ(received[i].headers.at("Call-ID"), expected[i].callId);
        EXPECT_EQ(received[i].headers.count("Content-Type"), 0u);
    }
    ASSERT_EQ(receiver->parked.size(), 1u);
    EXPECT_EQ(receiver->parked[0].callId, "m-broken");
    // Parked with the body as it was stored, so that nothing is lost for a later attempt.
    EXPECT_EQ(receiver->parked[0].body, "bm90IFJTQQ==");
    EXPECT_TRUE(LogCapture::instance().contains(QsLogging::ErrorLevel,
                                                QStringLiteral("Cannot decrypt message m-broken")));
}

TEST_F(KxStoredTrafficTest, SinglePageReportsTheRealCount)
{
    keepMessages(7);
    // With 7 messages stored, a page of 30 takes them at once and a single page of 5 stops at 5.
    // Without the single-page limit, pages of 5, 2 and 0 follow: a short page does not end the
    // download, an empty one does, hence 3 requests.
    const struct
    {
        bool singlePage;
        int perPage;
        int count;
        int requests;
    } cases[] = {{true, 30, 7, 1}, {true, 5, 5, 1}, {false, 5, 7, 3}};
    for (const auto& c : cases) {
        service.clearRequests();
        receiver->received.clear();
        GetPagedSecureMessagesWebService download;
        download.setSinglePageOnly(c.singlePage);
        download.setPerPage(c.perPage);
        PageOutcome outcome;
        download.call(false, recordInto(outcome));
        ASSERT_TRUE(waitFor(outcome));
        EXPECT_TRUE(outcome.error.isSuccess());
        EXPECT_EQ(outcome.count, c.count) << c.perPage;
        EXPECT_EQ(service.requestCount(QStringLiteral("get_paged_secure_messages")), c.requests) << c.perPage;
        EXPECT_EQ(receiver->receivedMessages().size(), std::size_t(c.count)) << c.perPage;
    }
}

TEST_F(KxStoredTrafficTest, TaskRunsTheThreeStagesInTurn)
{
    keepMessages(3);
    keep("msg_statuses", {{QStringLiteral("callid"), QStringLiteral("m-0")},
                          {QStringLiteral("status"), QStringLiteral("200")}});
    // This item has no call id and the next one no status. Both must be skipped, which leaves
    // m-0=200 as the one status the receiver records.
    keep("msg_statuses",
         {{QStringLiteral("callid"), QString()}, {QStringLiteral("status"), QStringLiteral("200")}});
    keep("msg_statuses",
         {{QStringLiteral("callid"), QStringLiteral("m-1")}, {QStringLiteral("status"), QString()}});
    keep("change_notifications",
         {{QStringLiteral("Message"), QVariantMap{{QStringLiteral("Subject"), QStringLiteral("contact")}}}});

    kx::GetMessagesTask task;
    int completions = 0;
    // Starts as true, so that the check below passes only if the callback really reported no
    // error.
    bool failed = true;
    task.start(true, [&](bool error) {
        ++completions;
        failed = error;
    });
    EXPECT_EQ(task.stage(), kx::GetMessagesTask::Messages);
    // Refused while the first run is still in its message stage; its callback must not run, and
    // the first run goes on undisturbed.
    task.start(false, [&](bool) { ADD_FAILURE() << "a second start must be refused"; });
    EXPECT_TRUE(LogCapture::instance().contains(QsLogging::ErrorLevel,
                                                QStringLiteral("GetMessagesTask is already in progress")));
    ASSERT_TRUE(processEventsUntil([&] { return completions > 0; }, 30000));
    EXPECT_FALSE(failed);
    EXPECT_EQ(task.stage(), kx::GetMessagesTask::Idle);
    EXPECT_EQ(receiver->receivedMessages().size(), 3u);
    EXPECT_EQ(receiver->statuses, std::vector<std::string>{"m-0=200"});
    // The nested map under Message reaches the receiver as JSON text.
    EXPECT_EQ(receiver->changeNotifications, std::vector<std::string>{R"({"Subject": "contact"})"});
    // Each of the three stages passes on the true given to start() in its own first request.
    for (const char* operation :
         {"get_paged_secure_messages", "get_paged_secure_message_statuses", "get_paged_change_notifications"})
        EXPECT_EQ(requestData(operation, 0).value(QStringLiteral("empty_db")), true) << operation;
}

TEST_F(KxStoredTrafficTest, FailedStageEndsTheTaskAndLeavesPagesOnTheServer)
{
    keep("change_notifications", {{QStringLiteral("Message"), QVariantMap()}});
    // The arrange steps run inside the loop, one per case. The fault of the first case is used up
    // by its one request, so the statuses succeed in the second case and the task gets as far as
    // the change notifications.
    const struct
    {
        const char* name;
        std::function<void()> arrange;
        const char* lastOperation;
    } cases[] = {
        {"statuses refused",
         [&] {
             service.addFault(QStringLiteral("get_paged_secure_message_statuses"),
                              Fault::jsonError(103, "No"));
         },
         "get_paged_secure_message_statuses"},
        {"no change-notification receiver", [&] { receiver->acceptChangeNotifications = false; },
         "get_paged_change_notifications"},
    };
    for (const auto& c : cases) {
        service.clearRequests();
        c.arrange();
        kx::GetMessagesTask task;
        int completions = 0;
        bool failed = false;
        task.start(false, [&](bool error) {
            ++completions;
            failed = error;
        });
        ASSERT_TRUE(processEventsUntil([&] { return completions > 0; }, 30000)) << c.name;
        EXPECT_TRUE(failed) << c.name;
        // One request means that the refusal is not asked for again, unlike the server error 500
        // in the paging test.
        EXPECT_EQ(service.requestCount(QLatin1String(c.lastOperation)), 1) << c.name;
        // When the statuses fail, the stage after them must not start, so the first case expects
        // no request for change notifications.
        EXPECT_EQ(service.requestCount(QStringLiteral("get_paged_change_notifications")),
                  std::string(c.lastOperation) == "get_paged_change_notifications" ? 1 : 0)
            << c.name;
    }
    EXPECT_TRUE(receiver->changeNotifications.empty());
}

// The task goes while its request is out and while a page is being worked
// off on the pool; neither the reply nor the job may reach it afterwards.
TEST_F(KxStoredTrafficTest, DestroyingTheTaskMidDownloadIsClean)
{
    keepMessages(40);
    auto task = std::make_unique<kx::GetMessagesTask>();
    service.addFault(QStringLiteral("get_paged_secure_messages"), Fault::hold());
    task->start(false, [](bool) { ADD_FAILURE() << "a destroyed task reports nothing"; });
    ASSERT_TRUE(processEventsUntil(
        [&] { return service.requestCount(QStringLiteral("get_paged_secure_messages")) == 1; }));
    // Destroyed while the service still holds the reply. Releasing it afterwards makes the reply
    // arrive for a download that is gone.
    task.reset();
    service.releaseHeld(QStringLiteral("get_paged_secure_messages"));
    ASSERT_TRUE(processEventsUntil([&] { return client->outstandingRequestCount() == 0; }));
    EXPECT_TRUE(receiver->receivedMessages().empty());

    receiver->holdInside = true;
    task = std::make_unique<kx::GetMessagesTask>();
    task->start(false, [](bool) { ADD_FAILURE() << "a destroyed task reports nothing"; });
    // The predicate takes the receiver's mutex because the pool thread changes inside under it.
    ASSERT_TRUE(processEventsUntil(
        [&] {
            std::lock_guard<std::mutex> lock(receiver->mutex);
            return receiver->inside > 0;
        },
        30000));
    // The pool thread stands inside the first message at this point, so the task goes in the
    // middle of a page.
    task.reset();
    receiver->release();
    QThreadPool::globalInstance()->waitForDone();
    // Delivers whatever the finished job posted to this thread; a late callback would run here and
    // hit the ADD_FAILURE.
    QCoreApplication::processEvents();
    // The job stops at the next message once its download is gone.
    EXPECT_EQ(receiver->receivedMessages().size(), 1u);
    // One request from each of the two tasks: a destroyed task asks for no further page.
    EXPECT_EQ(service.requestCount(QStringLiteral("get_paged_secure_messages")), 2);
}

} // namespace
} // namespace kivo::test
