// The message web-service test panel's downloads through the real desktop
// web client against the local test service: which download runs with which
// page size, and a panel that goes while its download is under way.
#include "EventLoopWait.h"
#include "TempHome.h"
#include "TestService.h"

#include "debug/webtest/MessageWebservicesTestWidget.h"
#include "duvoz/duvoz/web/messaging/KxGetPagedMessagesBaseWebService.h"
#include "util/UiThread.h"
#include "webclient/WebClient.h"

#include <gtest/gtest.h>

#include <QButtonGroup>
#include <QCheckBox>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>
#include <QThreadPool>

#include <condition_variable>
#include <memory>
#include <mutex>

namespace kivo::test {
namespace {

using kx::web::GetPagedMessagesBaseWebService;
using kx::web::StoredTrafficReceiver;

const QString alice = QStringLiteral("u100");
const QString messages = QStringLiteral("get_paged_secure_messages");
const QString statuses = QStringLiteral("get_paged_secure_message_statuses");
const QString changeNotifications = QStringLiteral("get_paged_change_notifications");

// Counts what the downloads hand over; may hold the pool thread inside the
// first message until released.
class CountingReceiver : public StoredTrafficReceiver
{
public:
    std::string ownKivoId() const override { return alice.toStdString(); }
    void receiveStoredMessage(const StoredSipMessage&) override
    {
        std::unique_lock<std::mutex> lock(mutex);
        ++inside;
        changed.notify_all();
        changed.wait(lock, [this] { return !hold; });
        ++received;
    }
    void parkUndecryptableMessage(const StoredSipMessage&) override {}
    void receiveStatus(const std::string&, const std::string&) override {}
    bool canReceiveChangeNotifications() const override { return true; }
    void receiveChangeNotification(const std::string&) override {}

    void release()
    {
        std::lock_guard<std::mutex> lock(mutex);
        hold = false;
        changed.notify_all();
    }
    int receivedCount()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return received;
    }
    int insideCount()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return inside;
    }

    std::mutex mutex;
    std::condition_variable changed;
    bool hold = false;
    int inside = 0;
    int received = 0;
};

class MessageWebservicesTestWidgetTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        poster = std::make_unique<GuiThread>();
        QString error;
        ASSERT_TRUE(service.start(TestService::Options(), &error)) << error.toStdString();
        trust = std::make_unique<TrustedCertificateAuthority>(service.caCertificate());
        client = std::make_unique<WebClient>();
        client->setWebServerAddress(service.url());
        client->setCredentials(QStringLiteral("alice@example.test"), QStringLiteral("Alice-pw-1"));
        receiver = std::make_shared<CountingReceiver>();
        GetPagedMessagesBaseWebService::setReceiver(receiver);
        panel = std::make_unique<MessageWebservicesTestWidget>(nullptr);
    }

    void TearDown() override
    {
        panel.reset();
        receiver->release();
        QThreadPool::globalInstance()->waitForDone();
        GetPagedMessagesBaseWebService::setReceiver(nullptr);
        GetPagedMessagesBaseWebService::setDefaultPerPage(30);
        client.reset();
        trust.reset();
        service.stop();
    }

    void keepMessages(int count)
    {
        service.withState([&](ServiceState& state) {
            for (int i = 0; i < count; ++i)
                state.keepItem(alice, QStringLiteral("secure_messages"),
                               {{QStringLiteral("callid"), QStringLiteral("m-%1").arg(i)},
                                {QStringLiteral("from"), QStringLiteral("sip:u101@example.test")},
                                {QStringLiteral("to"), alice},
                                {QStringLiteral("body"), QStringLiteral("plain %1").arg(i)},
                                {QStringLiteral("Content-Type"), QStringLiteral("text/plain")}});
        });
    }

    template <typename T>
    T* find(const char* name)
    {
        auto* found = panel->findChild<T*>(QLatin1String(name));
        EXPECT_TRUE(found) << name;
        return found;
    }

    void choose(const char* radioButton) { find<QRadioButton>(radioButton)->setChecked(true); }

    // Starts the chosen download and waits for its end; the start button is
    // disabled in between.
    void runDownload()
    {
        QPushButton* start = find<QPushButton>("startWebServiceButton");
        QTest::mouseClick(start, Qt::LeftButton);
        EXPECT_FALSE(start->isEnabled());
        EXPECT_TRUE(processEventsUntil([&] { return start->isEnabled(); }, 30000));
    }

    QVariantMap lastRequest(const QString& operation) const
    {
        const QList<HttpRequest> requests = service.requests(operation);
        return requests.isEmpty() ? QVariantMap() : requests.last().data;
    }
    QVariantMap requestData(const QString& operation, int index) const
    {
        return service.requests(operation).value(index).data;
    }

    TempHome home;
    std::unique_ptr<GuiThread> poster;
    TestService service;
    std::unique_ptr<TrustedCertificateAuthority> trust;
    std::unique_ptr<WebClient> client;
    std::shared_ptr<CountingReceiver> receiver;
    std::unique_ptr<MessageWebservicesTestWidget> panel;
};

TEST_F(MessageWebservicesTestWidgetTest, TheSameDownloadGoesOnAndAnotherIsMadeWithTheNewPageSize)
{
    keepMessages(7);
    EXPECT_EQ(find<QSpinBox>("perPageSpinBox")->value(), GetPagedMessagesBaseWebService::defaultPerPage());
    EXPECT_TRUE(find<QRadioButton>("allPagesRadioButton")->isChecked());
    choose("messagesRadioButton");
    choose("singlePageRadioButton");
    find<QSpinBox>("perPageSpinBox")->setValue(5);
    find<QCheckBox>("emptyDbCheckBox")->setChecked(true);
    ASSERT_NO_FATAL_FAILURE(runDownload());
    ASSERT_EQ(service.requestCount(messages), 1);
    EXPECT_EQ(lastRequest(messages).value(QStringLiteral("per_page")), 5);
    EXPECT_EQ(lastRequest(messages).value(QStringLiteral("empty_db")), true);
    EXPECT_FALSE(lastRequest(messages).contains(QStringLiteral("msg_marker")));
    EXPECT_EQ(GetPagedMessagesBaseWebService::defaultPerPage(), 5);

    // Started again, the same download goes on from its marker with the page
    // size it was made with.
    find<QSpinBox>("perPageSpinBox")->setValue(3);
    find<QCheckBox>("emptyDbCheckBox")->setChecked(false);
    ASSERT_NO_FATAL_FAILURE(runDownload());
    ASSERT_EQ(service.requestCount(messages), 2);
    EXPECT_EQ(lastRequest(messages).value(QStringLiteral("per_page")), 5);
    EXPECT_EQ(lastRequest(messages).value(QStringLiteral("msg_marker")), QStringLiteral("5"));
    EXPECT_EQ(lastRequest(messages).value(QStringLiteral("empty_db")), false);
    EXPECT_EQ(GetPagedMessagesBaseWebService::defaultPerPage(), 3);

    // Another download, then the first again: each one new, with the new size.
    choose("statusesRadioButton");
    ASSERT_NO_FATAL_FAILURE(runDownload());
    EXPECT_EQ(lastRequest(statuses).value(QStringLiteral("per_page")), 3);
    choose("messagesRadioButton");
    ASSERT_NO_FATAL_FAILURE(runDownload());
    ASSERT_EQ(service.requestCount(messages), 3);
    EXPECT_EQ(lastRequest(messages).value(QStringLiteral("per_page")), 3);
    EXPECT_FALSE(lastRequest(messages).contains(QStringLiteral("msg_marker")));
    EXPECT_EQ(receiver->receivedCount(), 5 + 2 + 3);
}

TEST_F(MessageWebservicesTestWidgetTest, AllPagesFollowTheMarkersToTheEnd)
{
    keepMessages(7);
    choose("messagesRadioButton");
    find<QSpinBox>("perPageSpinBox")->setValue(5);
    ASSERT_NO_FATAL_FAILURE(runDownload());
    // 5, 2, then the empty page that ends it.
    ASSERT_EQ(service.requestCount(messages), 3);
    EXPECT_EQ(requestData(messages, 1).value(QStringLiteral("msg_marker")), QStringLiteral("5"));
    EXPECT_EQ(receiver->receivedCount(), 7);
}

// With no download chosen the start does nothing and forgets the service:
// the next start of the same download begins at the first page.
TEST_F(MessageWebservicesTestWidgetTest, NoDownloadChosenStartsNothingAndDropsTheService)
{
    keepMessages(7);
    QPushButton* start = find<QPushButton>("startWebServiceButton");
    QTest::mouseClick(start, Qt::LeftButton);
    EXPECT_TRUE(start->isEnabled());

    choose("messagesRadioButton");
    choose("singlePageRadioButton");
    find<QSpinBox>("perPageSpinBox")->setValue(5);
    ASSERT_NO_FATAL_FAILURE(runDownload());
    // None of the four checked again, as at the start: an exclusive group
    // lets its checked button go only with the switch off.
    auto* chosen = find<QRadioButton>("messagesRadioButton");
    ASSERT_TRUE(chosen->group());
    chosen->group()->setExclusive(false);
    chosen->setChecked(false);
    chosen->group()->setExclusive(true);
    QTest::mouseClick(start, Qt::LeftButton);
    EXPECT_TRUE(start->isEnabled());
    choose("messagesRadioButton");
    ASSERT_NO_FATAL_FAILURE(runDownload());
    ASSERT_EQ(service.requestCount(), service.requestCount(messages));
    ASSERT_EQ(service.requestCount(messages), 2);
    EXPECT_FALSE(lastRequest(messages).contains(QStringLiteral("msg_marker")));
}

TEST_F(MessageWebservicesTestWidgetTest, TheTaskRunsTheThreeDownloadsInTurn)
{
    keepMessages(2);
    choose("taskRadioButton");
    find<QCheckBox>("emptyDbCheckBox")->setChecked(true);
    ASSERT_NO_FATAL_FAILURE(runDownload());
    // The two messages, then the empty page that ends their download.
    EXPECT_EQ(service.requestCount(messages), 2);
    for (const QString& operation : {messages, statuses, changeNotifications}) {
        EXPECT_GE(service.requestCount(operation), 1) << operation.toStdString();
        EXPECT_EQ(requestData(operation, 0).value(QStringLiteral("empty_db")), true) << operation.toStdString();
    }
    EXPECT_EQ(receiver->receivedCount(), 2);
    // A second task replaces the first and runs again from the start.
    ASSERT_NO_FATAL_FAILURE(runDownload());
    EXPECT_EQ(service.requestCount(changeNotifications), 2);
    EXPECT_EQ(receiver->receivedCount(), 4);
}

// The panel goes while its request is out, and while a page is being worked
// off on the pool: neither the reply nor the job reaches it afterwards.
TEST_F(MessageWebservicesTestWidgetTest, ThePanelGoesMidDownloadWithoutACrash)
{
    keepMessages(3);
    for (const char* download : {"messagesRadioButton", "taskRadioButton"}) {
        const int before = service.requestCount(messages);
        service.addFault(messages, Fault::hold());
        choose(download);
        QTest::mouseClick(find<QPushButton>("startWebServiceButton"), Qt::LeftButton);
        ASSERT_TRUE(processEventsUntil([&] { return service.requestCount(messages) == before + 1; })) << download;
        panel.reset();
        service.releaseHeld(messages);
        ASSERT_TRUE(processEventsUntil([&] { return client->outstandingRequestCount() == 0; })) << download;
        EXPECT_EQ(receiver->receivedCount(), 0) << download;
        panel = std::make_unique<MessageWebservicesTestWidget>(nullptr);
    }

    receiver->hold = true;
    choose("messagesRadioButton");
    QTest::mouseClick(find<QPushButton>("startWebServiceButton"), Qt::LeftButton);
    ASSERT_TRUE(processEventsUntil([&] { return receiver->insideCount() > 0; }, 30000));
    panel.reset();
    receiver->release();
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    // The job stops at the next message once its download is gone.
    EXPECT_EQ(receiver->receivedCount(), 1);
    EXPECT_TRUE(processEventsUntil([&] { return client->outstandingRequestCount() == 0; }));
}

} // namespace
} // namespace kivo::test
