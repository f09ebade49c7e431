#include "LocalEngineFixture.h"

#include "core/connect/MessageRetention.h"

#include <QDateTime>

using namespace kivo::test;
using core::connect::MessageRetention;

namespace {

constexpr int day = 86400;

// The retention on its own over Alice's store, cleaning up on the calling
// thread; what it deletes and each recount it asks for are written down in
// order. The engine of the fixture only makes the conversations.
class MessageRetentionAlone : public LocalEngineFixture
{
protected:
    void SetUp() override
    {
        LocalEngineFixture::SetUp();
        MessageRetention::Store store;
        store.database = [this] { return alice.database; };
        store.usesDatabaseThread = [] { return false; };
        store.recount = [this](QSqlDatabase db) {
            events.append(QStringLiteral("recount on ") + db.connectionName());
        };
        retention = std::make_unique<MessageRetention>(std::move(store));
        retention->setClock([] { return QDateTime(QDate(2026, 3, 1), QTime(12, 0)); });
        QObject::connect(retention.get(), &MessageRetention::conversationDeleted,
                         [this](int id) { events.append(QStringLiteral("deleted %1").arg(id)); });
    }

    void TearDown() override
    {
        retention.reset();
        LocalEngineFixture::TearDown();
    }

    std::unique_ptr<MessageRetention> retention;
    QStringList events;
};

// Off, the clean-up touches nothing and asks for no recount; on, what it
// deleted is told before the counts are recounted on its own connection.
TEST_F(MessageRetentionAlone, TheCountsAreRecountedOnlyAfterAFinishedCleanUp)
{
    const int empty = conversation(QStringLiteral("empty"));

    retention->setPeriod(day - 1);
    EXPECT_EQ(retention->period(), 0);
    retention->run();
    EXPECT_TRUE(events.isEmpty()) << events.join(QLatin1Char(',')).toStdString();

    retention->setPeriod(30 * day);
    retention->run();
    EXPECT_EQ(events, (QStringList{QStringLiteral("deleted %1").arg(empty),
                                   QStringLiteral("recount on ") + alice.database.connectionName()}));
}

} // namespace
