// The quick message model against the test service: local texts offered to
// the server, additions that move up instead of doubling, the filter with a
// view and Qt's model tester attached, edits and deletions that stick.
#include "SignedInWebTest.h"

#include "dao/QuickMessageDao.h"
#include "ui/mainwindow/chat/QuickMessageModel.h"

#include <QAbstractItemModelTester>
#include <QListView>

namespace kivo::test {
namespace {

// The service answers over TLS on loopback; on a loaded machine that can take
// a while.
template <typename Condition> bool waitFor(Condition&& condition)
{
    return processEventsUntil(std::forward<Condition>(condition), 15000);
}

using core::connect::QuickMessage;

// Tests seed rows with store() before they construct a model, then compare what the model lists
// with what storedUuid() reads from the database and with the requests the service received.
class QuickMessageModelTest : public SignedInWebTest
{
protected:
    // An empty uuid makes the row a local text that the server does not know yet.
    int store(const QString& text, int order, const QString& uuid = QString())
    {
        QuickMessage message;
        message.message = text;
        message.displayOrder = order;
        message.uuid = uuid;
        const int id = BaseDao<QuickMessage>::insert(message, db());
        EXPECT_GT(id, 0);
        return id;
    }

    // Reads the row afresh on each call, so a wait condition sees the database and not the model's
    // own list.
    QString storedUuid(int id) const
    {
        return BaseDao<QuickMessage>::selectOneBy(0, id, 0, db()).uuid;
    }

    static QStringList texts(const QuickMessageModel& model)
    {
        QStringList out;
        for (int row = 0; row < model.rowCount(); ++row)
            out << model.index(row, 0).data().toString();
        return out;
    }

    // The count is cumulative within a test, so an unchanged number proves that nothing more was
    // sent.
    int requests(const char* operation) { return service.requests(QLatin1String(operation)).size(); }

    // The model under test watched by Qt's tester and shown in a view.
    std::unique_ptr<QuickMessageModel> watched(WebClient* webClient)
    {
        auto model = std::make_unique<QuickMessageModel>(webClient);
        // Attached before the test changes anything, so a row signal that contradicts the list
        // aborts the run. The view then reads the model as rows come and go.
        tester = std::make_unique<QAbstractItemModelTester>(model.get(),
                                                             QAbstractItemModelTester::FailureReportingMode::Fatal);
        view = std::make_unique<QListView>();
        view->setModel(model.get());
        view->show();
        return model;
    }

    // The model from watched() is a local of the test body and is gone by now; the view and the
    // tester go before the base class takes down its part.
    void TearDown() override
    {
        view.reset();
        tester.reset();
        SignedInWebTest::TearDown();
    }

    std::unique_ptr<QAbstractItemModelTester> tester;
    std::unique_ptr<QListView> view;
};

TEST_F(QuickMessageModelTest, LocalTextsAreOfferedToTheServerAndKeepTheUuidItGives)
{
    // Rows are listed by falling display order: 3, 2, 1 gives "Call me", "Known", "On my way".
    const int a = store(QStringLiteral("On my way"), 1);
    const int b = store(QStringLiteral("Call me"), 3);
    store(QStringLiteral("Known"), 2, QStringLiteral("server-1"));
    auto model = watched(client.get());
    EXPECT_EQ(texts(*model), (QStringList{QStringLiteral("Call me"), QStringLiteral("Known"),
                                          QStringLiteral("On my way")}));
    // The uuids arrive with the server's answers, so events must run before they can be read,
    // while the list above is there at once.
    ASSERT_TRUE(waitFor([&] { return !storedUuid(a).isEmpty() && !storedUuid(b).isEmpty(); }));
    // "Known" already has a uuid and is not offered, which leaves two uploads for three rows.
    EXPECT_EQ(requests("add_quick_messages"), 2);
    EXPECT_EQ(model->message(0).uuid, storedUuid(b));
    // store() set no category, yet the row reads back with this one.
    EXPECT_EQ(BaseDao<QuickMessage>::selectOneBy(0, a, 0, db()).category, QStringLiteral("general"));
}

TEST_F(QuickMessageModelTest, ARefusedUploadLeavesTheTextWithoutUuidAndNoClientSendsNothing)
{
    // The fault must be in place before the model exists, because constructing the model starts
    // the upload.
    service.addFault(QStringLiteral("add_quick_messages"), Fault::jsonError(500, QStringLiteral("Not now")));
    const int a = store(QStringLiteral("On my way"), 1);
    {
        QuickMessageModel model(client.get());
        ASSERT_TRUE(waitFor(
            [] { return LogCapture::instance().contains(QStringLiteral("Cannot add quick message from the server")); }));
        EXPECT_EQ(requests("add_quick_messages"), 1);
        EXPECT_TRUE(storedUuid(a).isEmpty());
    }
    QuickMessageModel offline(nullptr);
    offline.addNewQuickMessage(QStringLiteral("Later"));
    EXPECT_EQ(requests("add_quick_messages"), 1);
    // The refused text is still in the database, so the new model lists it beside "Later".
    EXPECT_EQ(offline.rowCount(), 2);
}

TEST_F(QuickMessageModelTest, TheSameTextMovesUpAndCaseMakesAnotherText)
{
    auto model = watched(nullptr);
    model->addNewQuickMessage(QStringLiteral("Thank you"));
    model->addNewQuickMessage(QStringLiteral("Where are you?"));
    model->addNewQuickMessage(QStringLiteral("Thank you"));
    EXPECT_EQ(texts(*model), (QStringList{QStringLiteral("Thank you"), QStringLiteral("Where are you?")}));
    // The three additions took orders 1, 2 and 3. The repeated text took the 3 and gave up its 1,
    // so two rows remain while the maximum is 3.
    EXPECT_EQ(model->index(0, 0).data(QuickMessageModel::DisplayOrderRole).toInt(), 3);
    EXPECT_EQ(QuickMessageDao::maximumOrder(db()), 3);
    // Adding compares the case, whereas contains() ignores case and surrounding blanks but still
    // needs the whole text.
    model->addNewQuickMessage(QStringLiteral("thank you"));
    EXPECT_EQ(model->rowCount(), 3);
    EXPECT_TRUE(model->contains(QStringLiteral("  THANK YOU ")));
    EXPECT_FALSE(model->contains(QStringLiteral("thank")));
    // 256 is the value of Qt::UserRole, the first role free for a model's own use.
    EXPECT_EQ(model->roleNames().value(256), QByteArray("id"));
    // data() answers the category role although roleNames() does not list it.
    EXPECT_FALSE(model->roleNames().contains(QuickMessageModel::CategoryRole));
    EXPECT_EQ(model->index(0, 0).data(QuickMessageModel::CategoryRole).toString(), QStringLiteral("general"));
    EXPECT_FALSE(model->index(0, 1).data().isValid());
}

TEST_F(QuickMessageModelTest, UnderAFilterOnlyShownRowsAreAnnouncedAndARemovalReachesBothListsAndTheServer)
{
    store(QStringLiteral("Thank you"), 1);
    store(QStringLiteral("On my way"), 2);
    auto model = watched(client.get());
    ASSERT_TRUE(waitFor([&] { return model->message(1).uuid.size() > 0 && model->message(0).uuid.size() > 0; }));

    // The filter is trimmed and put in lower case. Of the texts added below, "Call me" and "On my
    // way" do not match: they change the full list without a row being announced, which the tester
    // would otherwise catch.
    model->setFilter(QStringLiteral(" YOU "));
    EXPECT_EQ(model->filter(), QStringLiteral("you"));
    EXPECT_EQ(texts(*model), QStringList{QStringLiteral("Thank you")});
    model->addNewQuickMessage(QStringLiteral("Where are you?"));
    model->addNewQuickMessage(QStringLiteral("Call me"));
    EXPECT_EQ(texts(*model), (QStringList{QStringLiteral("Where are you?"), QStringLiteral("Thank you")}));
    // Both texts exist already and move up, to orders 5 and 6 after the 3 and 4 of the two new
    // ones. Among the shown rows "Thank you" therefore passes "Where are you?".
    model->addNewQuickMessage(QStringLiteral("Thank you"));
    model->addNewQuickMessage(QStringLiteral("On my way"));
    EXPECT_EQ(texts(*model), (QStringList{QStringLiteral("Thank you"), QStringLiteral("Where are you?")}));

    // Taken before the removal, since row 0 is another message afterwards. The row counts among
    // the shown ones, not in the full list.
    const QString uuid = model->message(0).uuid;
    ASSERT_FALSE(uuid.isEmpty());
    model->remove(0);
    // A row past the end is ignored; the single deletion request below confirms it.
    model->remove(5);
    EXPECT_EQ(texts(*model), QStringList{QStringLiteral("Where are you?")});
    ASSERT_TRUE(waitFor([&] { return requests("delete_quick_messages") == 1; }));
    EXPECT_EQ(service.requests(QStringLiteral("delete_quick_messages")).first().data.value(QStringLiteral("uuid")),
              uuid);

    // A blank filter shows everything again, in the orders 6, 4 and 3.
    model->setFilter(QStringLiteral("   "));
    EXPECT_EQ(texts(*model), (QStringList{QStringLiteral("On my way"), QStringLiteral("Call me"),
                                          QStringLiteral("Where are you?")}));
    EXPECT_EQ(BaseDao<QuickMessage>::selectAll(0, 0, db()).size(), 3);
    ASSERT_TRUE(waitFor([] { return QuickMessageModel::pendingDeletions().isEmpty(); }));
}

TEST_F(QuickMessageModelTest, AnEditReplacesTheServersCopySoARefreshKeepsIt)
{
    const int id = store(QStringLiteral("On my way"), 1);
    auto model = watched(client.get());
    ASSERT_TRUE(waitFor([&] { return !storedUuid(id).isEmpty(); }));
    // Kept for comparison: an edit leaves the row's id alone but ends with a new uuid, because the
    // old copy is deleted on the server and the new text added.
    const QString old = storedUuid(id);
    model->setFilter(QStringLiteral("way"));
    model->edit(QStringLiteral("On my way, 5 min"), 0);
    EXPECT_EQ(texts(*model), QStringList{QStringLiteral("On my way, 5 min")});
    // Both conditions are needed, as an empty uuid also differs from the old one.
    ASSERT_TRUE(waitFor([&] { return !storedUuid(id).isEmpty() && storedUuid(id) != old; }));
    EXPECT_EQ(requests("delete_quick_messages"), 1);
    // The first add request carried the original text, so the last one is looked at.
    EXPECT_EQ(service.requests(QStringLiteral("add_quick_messages")).last().data.value(QStringLiteral("message")),
              QStringLiteral("On my way, 5 min"));
    model->setFilter(QString());
    EXPECT_EQ(model->message(0).uuid, storedUuid(id));
}

TEST_F(QuickMessageModelTest, AFailedServerDeletionIsTriedAgainAndTheTextDoesNotComeBack)
{
    const int id = store(QStringLiteral("Thank you"), 1);
    QString uuid;
    {
        QuickMessageModel model(client.get());
        ASSERT_TRUE(waitFor([&] { return !storedUuid(id).isEmpty(); }));
        uuid = storedUuid(id);
        service.addFault(QStringLiteral("delete_quick_messages"), Fault::httpStatus(503));
        model.remove(0);
        ASSERT_TRUE(waitFor(
            [] { return LogCapture::instance().contains(QStringLiteral("Cannot delete quick message on the server")); }));
    }
    // The list is static and outlives the model that failed to delete, so the next model can take
    // the deletion up again.
    EXPECT_EQ(QuickMessageModel::pendingDeletions(), QStringList{uuid});

    // The server's list still has it and a refresh stores it again.
    store(QStringLiteral("Thank you"), 1, uuid);
    // The new model finds the stored uuid among the pending deletions, drops the row from the list
    // and the database, and asks the server once more. That makes two requests, the refused one
    // and this one.
    auto model = watched(client.get());
    EXPECT_EQ(model->rowCount(), 0);
    EXPECT_TRUE(BaseDao<QuickMessage>::selectAll(0, 0, db()).isEmpty());
    ASSERT_TRUE(waitFor([] { return QuickMessageModel::pendingDeletions().isEmpty(); }));
    EXPECT_EQ(requests("delete_quick_messages"), 2);
}

} // namespace
} // namespace kivo::test
