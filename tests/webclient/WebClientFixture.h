#pragma once

#include "WebTest.h"

#include "webclient/WebClient.h"
#include "json/JsonUtil.h"
#include "json/qt-json/Json.h"

#include <QNetworkReply>
#include <QThread>

#include <memory>

namespace kivo::test {

inline QVariantMap dataOf(const QString& body)
{
    bool ok = false;
    return Json::parse(body, ok)
        .toMap()
        .value(QStringLiteral("Message"))
        .toMap()
        .value(QStringLiteral("Data"))
        .toMap();
}

// What reached a web call's callback.
struct WebOutcome
{
    int calls = 0;
    KivoWebError error;
    QVariant value;
    Qt::HANDLE thread = nullptr;
};

inline WebClient::Callback recordInto(WebOutcome& outcome)
{
    return [&outcome](const KivoWebError& error, const QVariant& value) {
        ++outcome.calls;
        outcome.error = error;
        outcome.value = value;
        outcome.thread = QThread::currentThreadId();
    };
}

// A web client on the GUI thread, pointed at the local test service.
class WebClientTest : public WebTest
{
protected:
    void SetUp() override
    {
        WebTest::SetUp();
        client = std::make_unique<WebClient>();
        client->setWebServerAddress(service.url());
    }

    void TearDown() override
    {
        client.reset();
        WebTest::TearDown();
    }

    // A handler that answers the callback with the reply body, as the
    // service calls' own handlers answer theirs.
    void answerWithBody(WebClient::RequestType type)
    {
        client->registerReplyHandler(type, [this, type](QNetworkReply* reply, const QString& body) {
            ++handled[type];
            client->callCallback(reply, KivoWebError(), body);
            return true;
        });
    }

    QNetworkReply* post(const QString& operation, QVariantMap data, WebClient::RequestType type,
                        WebClient::Callback callback, QObject* context = nullptr)
    {
        QNetworkReply* reply =
            client->postJsonRequest(WebClient::WebServer, QStringLiteral("/services/") + operation,
                                    JsonUtil::formatMessage(QVariant(data), false), type, WebClient::Post);
        client->setCallback(reply, std::move(callback), context);
        return reply;
    }

    // Logs in as the user through the test service; the API key and kivo id as a login sets them.
    bool logIn(const QString& userName, const QString& password)
    {
        answerWithBody(WebClient::Login);
        client->setCredentials(userName, password);
        WebOutcome outcome;
        post(QStringLiteral("login"), client->defaultRequestData(), WebClient::Login, recordInto(outcome));
        if (!processEventsUntil([&] { return outcome.calls > 0; }, 15000))
            return false;
        const QVariantMap data = dataOf(outcome.value.toString());
        client->setApiKey(data.value(QStringLiteral("api_key")).toString());
        client->setKivoId(data.value(QStringLiteral("kivo_id")).toString());
        return !client->apiKey().isEmpty();
    }

    bool waitUntilIdle()
    {
        return processEventsUntil([&] { return client->outstandingRequestCount() == 0; }, 15000);
    }

    std::unique_ptr<WebClient> client;
    QMap<int, int> handled;
};

} // namespace kivo::test
