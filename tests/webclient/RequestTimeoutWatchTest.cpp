#include "webclient/RequestTimeoutWatch.h"

#include <QNetworkReply>

#include <gtest/gtest.h>

#include <memory>

namespace {

// A reply that goes nowhere: the watch only reads its address and marks it.
class IdleReply : public QNetworkReply
{
public:
    explicit IdleReply(const QString& path)
    {
        setUrl(QUrl(QStringLiteral("https://service.invalid") + path));
        open(QIODevice::ReadOnly);
    }
    void abort() override {}

protected:
    qint64 readData(char*, qint64) override { return -1; }
};

// Replies quiet past the limit are marked and handed over, once each check,
// those that moved a byte or were forgotten are not; an expiry that ends the
// watch (a handler ending the session) stops the check there.
TEST(RequestTimeoutWatch, OnlyRequestsQuietPastTheLimitExpire)
{
    std::int64_t now = 0;
    std::vector<QNetworkReply*> expired;
    auto watch = std::make_unique<RequestTimeoutWatch>([&](QNetworkReply* reply) { expired.push_back(reply); });
    watch->setClock([&] { return now; });
    watch->setLimit(1000, 60000);

    IdleReply quiet(QStringLiteral("/quiet")), busy(QStringLiteral("/busy")), done(QStringLiteral("/done")),
        unknown(QStringLiteral("/unknown"));
    watch->watch(&quiet);
    watch->watch(&busy);
    watch->watch(&done);
    now = 900;
    watch->touch(&busy);
    watch->touch(&unknown); // never watched: stays so
    watch->forget(&done);
    now = 1000;
    watch->check();
    EXPECT_TRUE(expired.empty()) << "exactly the limit is not past it";

    now = 1001;
    watch->check();
    ASSERT_EQ(expired, std::vector<QNetworkReply*>{&quiet});
    EXPECT_TRUE(quiet.property(BaseRestClient::TimedOutProperty).toBool());
    EXPECT_FALSE(busy.property(BaseRestClient::TimedOutProperty).toBool());
    EXPECT_FALSE(done.property(BaseRestClient::TimedOutProperty).toBool());
    EXPECT_FALSE(unknown.property(BaseRestClient::TimedOutProperty).toBool());

    // Two quiet replies; the first expiry ends the watch, the second is not reached.
    watch.reset();
    expired.clear();
    RequestTimeoutWatch* ending = nullptr;
    ending = new RequestTimeoutWatch([&](QNetworkReply* reply) {
        expired.push_back(reply);
        delete ending;
    });
    ending->setClock([&] { return now; });
    ending->setLimit(1000, 60000);
    ending->watch(&busy);
    ending->watch(&done);
    now += 5000;
    ending->check();
    EXPECT_EQ(expired.size(), 1u);
}

} // namespace
