// A large service reply is checked and parsed on the thread pool: the thread
// of the web client turns on meanwhile, the handler runs afterwards with the
// same outcome as for a reply parsed in place, and a client that goes first
// leaves nothing behind to run.
#include "WebClientFixture.h"

#include "json/JsonSchemaValidator.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QThreadPool>

namespace kivo::test {
namespace {

class LargeRepliesTest : public WebClientTest
{
protected:
    void SetUp() override
    {
        WebClientTest::SetUp();
        ASSERT_TRUE(logIn(QStringLiteral("alice@example.test"), QStringLiteral("Alice-pw-1")));
        manager = client->findChild<QNetworkAccessManager*>(QString(), Qt::FindDirectChildrenOnly);
        ASSERT_TRUE(manager);
        // Runs after the client's own slot: whatever that did in place is done by now.
        QObject::connect(manager, &QNetworkAccessManager::finished, &context,
                         [this](QNetworkReply*) { finishedReturned = true; });
    }

    // The security settings padded to about `bytes`.
    void padReply(int bytes)
    {
        service.addFault(QStringLiteral("get_security_settings"),
                         Fault::changedData([bytes](QVariantMap& data) {
                             data.insert(QStringLiteral("padding"), QString(bytes, QLatin1Char('p')));
                         }));
    }

    QNetworkAccessManager* manager = nullptr;
    QObject context;
    bool finishedReturned = false;
};

TEST_F(LargeRepliesTest, ALargeReplyIsHandledAfterItsParseOffTheThreadAndASmallOneAtOnce)
{
    struct Row
    {
        int bytes;
        bool offThread;
    };
    for (const Row row : {Row{1000, false}, Row{WebClient::OffThreadReplyBytes * 4, true}}) {
        SCOPED_TRACE(row.bytes);
        finishedReturned = false;
        padReply(row.bytes);
        bool handled = false;
        bool handledAfterFinished = false;
        QVariantMap parsed;
        QVariantMap parsedInPlace;
        KivoWebError error;
        client->registerReplyHandler(WebClient::GetSecuritySettings,
                                     [&](QNetworkReply* reply, const QString& body) {
                                         handled = true;
                                         handledAfterFinished = finishedReturned;
                                         WebClient::isNetworkOrJsonError(
                                             reply, body, &error, &parsed,
                                             WebClient::schemaForRequestType(WebClient::GetSecuritySettings));
                                         bool ok = false;
                                         parsedInPlace = ::Json::parse(body, ok).toMap();
                                         return true;
                                     });
        client->getSecuritySettings();
        ASSERT_TRUE(processEventsUntil([&] { return handled; }, 30000));
        EXPECT_EQ(handledAfterFinished, row.offThread);
        EXPECT_TRUE(error.isSuccess()) << error.toString().toStdString();
        EXPECT_FALSE(parsed.isEmpty());
        EXPECT_EQ(parsed, parsedInPlace) << "the parse of the pool is the parse in place";
    }
}

TEST_F(LargeRepliesTest, AnInvalidLargeReplyFailsItsSchemaAsInPlace)
{
    // The same member of the wrong type, large and small: the same failure.
    for (const int bytes : {100, WebClient::OffThreadReplyBytes * 2}) {
        SCOPED_TRACE(bytes);
        service.addFault(QStringLiteral("get_security_settings"),
                         Fault::raw(200, "application/json",
                                    "{\"Message\":{\"Data\":" + QByteArray(bytes, ' ') + "42}}"));
        KivoWebError outcome(0);
        bool called = false;
        client->getSecuritySettings([&](const KivoWebError& error, const QVariant&) {
            called = true;
            outcome = error;
        });
        ASSERT_TRUE(processEventsUntil([&] { return called; }, 30000));
        EXPECT_EQ(outcome.status, KivoWebError::InvalidReplyStatus) << outcome.toString().toStdString();
    }
}

TEST_F(LargeRepliesTest, AClientThatGoesWhileItsReplyIsParsedAnswersItsCallbackAndNothingRunsLater)
{
    padReply(WebClient::OffThreadReplyBytes * 8);
    WebOutcome outcome;
    client->getSecuritySettings(recordInto(outcome));
    // The reply has come and gone to the pool: its handler has not run yet.
    ASSERT_TRUE(processEventsUntil([&] { return finishedReturned; }, 30000));
    EXPECT_EQ(outcome.calls, 0);
    client.reset();
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_TRUE(outcome.error.isError());
    // The pool's work ends and its continuation, queued before this marker, finds the client gone.
    ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(30000));
    bool marker = false;
    QMetaObject::invokeMethod(QCoreApplication::instance(), [&marker] { marker = true; }, Qt::QueuedConnection);
    ASSERT_TRUE(processEventsUntil([&] { return marker; }, 15000));
    EXPECT_EQ(outcome.calls, 1);
}

} // namespace
} // namespace kivo::test
