/*
 * Runs the chat message model against a stored conversation: loading it in pages and by period,
 * filtering, and taking in, updating and removing single messages. Messages are written to the
 * store by the base fixture's helpers and reach the model through its load calls, or directly
 * through append(). Row numbers are those of the filtered view, while look-ups by uuid also find
 * messages the filter hides. Removed messages and their attachment models are freed later, through
 * a posted event, so tests that remove something deliver that event themselves. A table of cases
 * covers the footer text, which needs no database.
 */
#include "connect/ChatMessageModel.h"
#include "connect/AttachmentModel.h"

#include "ChatStoreTest.h"
#include "LogCapture.h"

#include <QAbstractItemModelTester>
#include <QCoreApplication>
#include <QDate>
#include <QDateTime>
#include <QSignalSpy>

namespace kivo::test {
namespace {

// The model over the store's copy of a migrated database, watched by Qt's
// model checker throughout.
class ChatMessageModelTest : public ChatStoreTest
{
protected:
    // The base class goes first, since it sets up the store that the model reads from.
    void SetUp() override
    {
        ChatStoreTest::SetUp();
        model = std::make_unique<ChatMessageModel>();
        tester = std::make_unique<QAbstractItemModelTester>(
            model.get(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    }

    void TearDown() override
    {
        // Reverse order of SetUp(): the checker watches the model, and the model works on the
        // store that the base class takes down.
        tester.reset();
        model.reset();
        ChatStoreTest::TearDown();
    }

    // `n` messages from B2, stored; their ids oldest first.
    QList<int> store(int n)
    {
        QList<int> ids;
        for (int i = 0; i < n; ++i)
            ids << addChat(QStringLiteral("note %1").arg(i));
        return ids;
    }

    // Goes by the model's rows, so with a filter set it lists only the messages in sight.
    QStringList texts() const
    {
        QStringList list;
        for (int row = 0; row < model->rowCount(); ++row)
            list << model->data(model->index(row), ChatMessageModel::MessageTextRole).toString();
        return list;
    }

    std::unique_ptr<ChatMessageModel> model;
    std::unique_ptr<QAbstractItemModelTester> tester;
};

TEST_F(ChatMessageModelTest, PagesComeOldestFirstAndTellWhetherEarlierOnesRemain)
{
    const QList<int> ids = store(25);
    QSignalSpy pages(model.get(), &ChatMessageModel::loadedPreviousMessages);
    QSignalSpy inserted(model.get(), &QAbstractItemModel::rowsInserted);

    // The second argument is an exclusive upper limit for the ids, so INT_MAX starts at the newest
    // message. Of notes 0 to 24 the first page holds 15 to 24, and true says that earlier ones
    // remain.
    EXPECT_TRUE(model->loadPreviousMessages(conversationId, INT_MAX, 10));
    EXPECT_TRUE(model->hasPreviousMessages());
    ASSERT_EQ(pages.count(), 1);
    EXPECT_EQ(pages.at(0).at(0).toInt(), 10);
    // The second signal argument is the uuid of the message that was first before the page came
    // in. It is empty here because nothing was loaded yet.
    EXPECT_EQ(pages.at(0).at(1).toString(), QString());
    // One insertion for the page, not one per row.
    ASSERT_EQ(inserted.count(), 1);
    EXPECT_EQ(inserted.at(0).at(1).toInt(), 0);
    EXPECT_EQ(inserted.at(0).at(2).toInt(), 9);
    EXPECT_EQ(texts().first(), QStringLiteral("note 15"));
    EXPECT_EQ(texts().last(), QStringLiteral("note 24"));

    // Kept before the next load, because afterwards another message stands in row 0.
    const QString firstUuid = model->at(0)->metadata.uuid;
    EXPECT_TRUE(model->loadPreviousMessages(conversationId, model->at(0)->id, 10));
    EXPECT_EQ(pages.at(1).at(1).toString(), firstUuid);
    // The second page brought notes 5 to 14, so only 0 to 4 are left. The short page still
    // signals, with a count of 5, and false says that the beginning has been reached.
    EXPECT_FALSE(model->loadPreviousMessages(conversationId, model->at(0)->id, 10));
    EXPECT_FALSE(model->hasPreviousMessages());
    EXPECT_EQ(pages.at(2).at(0).toInt(), 5);
    EXPECT_EQ(model->rowCount(), 25);
    EXPECT_EQ(model->at(0)->id, ids.first());
    EXPECT_EQ(model->indexOfId(ids.last()), 24);

    // Nothing left below the oldest: no signal at all.
    EXPECT_FALSE(model->loadPreviousMessages(conversationId, ids.first(), 10));
    EXPECT_EQ(pages.count(), 3);
    EXPECT_EQ(inserted.count(), 3);
}

TEST_F(ChatMessageModelTest, PeriodAndIdRangeLoadsKeepTheOrder)
{
    const QList<int> ids = store(6);
    model->loadMessagesFromToId(conversationId, ids.at(2), ids.at(5));
    // The lower id is included and the upper one is not: from the third id to the sixth gives
    // notes 2, 3 and 4. The next call can therefore end at the id where this range began without
    // loading it twice.
    EXPECT_EQ(texts(), (QStringList{"note 2", "note 3", "note 4"}));
    model->loadMessagesFromToId(conversationId, ids.at(0), ids.at(2));
    EXPECT_EQ(texts(), (QStringList{"note 0", "note 1", "note 2", "note 3", "note 4"}));

    // Stored at 2020-09-13: all of them since the beginning, none since today.
    model->loadMessagesSinceBeginning();
    EXPECT_EQ(model->rowCount(), 6);
    EXPECT_EQ(model->conversationId(), conversationId);
    model->loadMessagesSinceDays(0);
    // Loading by period replaces what is shown instead of adding to it, so the six older messages
    // are gone.
    EXPECT_EQ(model->rowCount(), 0);

    ChatMessage today = chat(QStringLiteral("this morning"));
    // One second after local midnight: a period of 0 days has to reach back to the start of today,
    // not just to the present moment.
    today.timestamp =
        static_cast<unsigned int>(QDateTime(QDate::currentDate(), QTime(0, 0, 1)).toSecsSinceEpoch());
    add(today);
    model->loadMessagesSinceDays(0);
    EXPECT_EQ(texts(), QStringList{"this morning"});
}

TEST_F(ChatMessageModelTest, ADuplicateUuidUpdatesTheLoadedMessageInPlace)
{
    store(3);
    model->loadPreviousMessages(conversationId, INT_MAX, 10);
    ChatMessage* loaded = model->at(1);
    // The copy keeps the uuid, and that is how append() recognises the message as already loaded.
    ChatMessage update = *loaded;
    update.text = QStringLiteral("corrected");
    update.deliveryStatus = 200;
    QSignalSpy changed(model.get(), &QAbstractItemModel::dataChanged);
    QSignalSpy inserted(model.get(), &QAbstractItemModel::rowsInserted);
    LogCapture::instance().clear();

    model->append(update);

    EXPECT_EQ(model->rowCount(), 3);
    // The object itself is kept and only its contents change, so pointers that others hold to the
    // message remain valid.
    EXPECT_EQ(model->at(1), loaded);
    EXPECT_EQ(loaded->text, QStringLiteral("corrected"));
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).toModelIndex().row(), 1);
    EXPECT_EQ(inserted.count(), 0);
    EXPECT_TRUE(LogCapture::instance().contains(QStringLiteral("Already have a message with uuid")));
}

TEST_F(ChatMessageModelTest, OnlyTheLoadedConversationIsAccepted)
{
    store(2);
    model->loadPreviousMessages(conversationId, INT_MAX, 10);
    ChatMessage other = chat(QStringLiteral("elsewhere"));
    other.conversationId = conversationId + 1;
    model->append(other);
    EXPECT_EQ(model->rowCount(), 2);

    // After a clear the pending first message of an unsaved conversation fits.
    model->clear();
    // Clearing sets the conversation back to 0, which is also the id of a conversation not yet
    // saved. That is why the pending message below is accepted, while one for another conversation
    // was turned away above.
    EXPECT_EQ(model->conversationId(), 0);
    EXPECT_TRUE(model->hasPreviousMessages());
    ChatMessage pending = chat(QStringLiteral("first words"), myId);
    pending.conversationId = 0;
    QSignalSpy inserted(model.get(), &QAbstractItemModel::rowsInserted);
    model->append(pending);
    EXPECT_EQ(texts(), QStringList{"first words"});
    EXPECT_EQ(inserted.count(), 1);
}

TEST_F(ChatMessageModelTest, TheFilterResetsOnlyOnARealChange)
{
    addChat(QStringLiteral("Foo bar"));
    addChat(QStringLiteral("nothing"));
    addChat(QStringLiteral("my FOOD"), myId);
    model->loadPreviousMessages(conversationId, INT_MAX, 10);
    QSignalSpy resets(model.get(), &QAbstractItemModel::modelReset);

    model->setFilter(QStringLiteral(" FOO "));
    model->setFilter(QStringLiteral("foo"));
    // Blanks around the filter and its case do not count, so " FOO " and "foo" are the same filter
    // and the second call must not reset the model.
    EXPECT_EQ(resets.count(), 1);
    EXPECT_EQ(texts(), (QStringList{"Foo bar", "my FOOD"}));
    // "my FOOD" is the third message loaded but stands in row 1 of the filtered view, and
    // indexFromUuid() must answer with the visible row.
    EXPECT_EQ(model->indexFromUuid(model->message(model->at(1)->metadata.uuid)->metadata.uuid), 1);

    // Arrivals that do not match stay loaded but out of sight.
    ChatMessage plain = chat(QStringLiteral("plain"));
    model->append(plain);
    EXPECT_EQ(model->rowCount(), 2);
    EXPECT_NE(model->message(plain.metadata.uuid), nullptr);
    // A message out of sight is still found by its uuid, but it has no row, hence -1.
    EXPECT_EQ(model->indexFromUuid(plain.metadata.uuid), -1);
    // Unread ignores the filter and the user's own messages.
    EXPECT_EQ(model->unreadCount(), 3);

    model->setFilter(QString());
    EXPECT_EQ(resets.count(), 2);
    EXPECT_EQ(model->rowCount(), 4);
}

// A message that comes after one written later (one the service kept, one
// that waited for its sender's look-up) takes the place its time gives it,
// as the conversation read again shows it, among the filtered rows too; one
// of the same time as the last goes last.
TEST_F(ChatMessageModelTest, AnArrivalTakesThePlaceItsTimeGivesIt)
{
    // Stores a message with the given time and returns it with the id it got there, so that the
    // appended message is the same as the stored one.
    const auto at = [this](const QString& text, unsigned int time) {
        ChatMessage m = chat(text);
        m.timestamp = time;
        m.id = add(m);
        return m;
    };
    at(QStringLiteral("nine"), 900);
    at(QStringLiteral("ten"), 1000);
    at(QStringLiteral("eleven"), 1100);
    model->loadPreviousMessages(conversationId, INT_MAX, 10);
    QSignalSpy inserted(model.get(), &QAbstractItemModel::rowsInserted);

    model->append(at(QStringLiteral("half past nine"), 950));
    model->append(at(QStringLiteral("eleven again"), 1100));
    model->append(at(QStringLiteral("eight"), 800));
    EXPECT_EQ(texts(), (QStringList{"eight", "nine", "half past nine", "ten", "eleven", "eleven again"}));
    ASSERT_EQ(inserted.count(), 3);
    // The rows are those at the time of each arrival. 950 goes between 900 and 1000, into row 1.
    // The second 1100 goes behind the four messages then loaded, into row 4. 800 comes before all
    // others, into row 0.
    EXPECT_EQ(inserted.at(0).at(1).toInt(), 1);
    EXPECT_EQ(inserted.at(1).at(1).toInt(), 4);
    EXPECT_EQ(inserted.at(2).at(1).toInt(), 0);

    model->setFilter(QStringLiteral("n"));
    model->append(at(QStringLiteral("ten past nine"), 910));
    EXPECT_EQ(texts(),
              (QStringList{"nine", "ten past nine", "half past nine", "ten", "eleven", "eleven again"}));
    // "eight" has no "n" and is hidden, so the message of 910 lands in row 1 of the view although
    // it is third in the whole list. The check without the filter afterwards confirms that place
    // too.
    EXPECT_EQ(inserted.last().at(1).toInt(), 1);
    model->setFilter(QString());
    EXPECT_EQ(texts().mid(0, 4), (QStringList{"eight", "nine", "ten past nine", "half past nine"}));
}

TEST_F(ChatMessageModelTest, ARemovedMessageStaysUsableUntilTheEventIsHandled)
{
    store(3);
    model->loadPreviousMessages(conversationId, INT_MAX, 10);
    ChatMessage* removed = model->at(1);
    const QString uuid = removed->metadata.uuid;
    QSignalSpy gone(model.get(), &QAbstractItemModel::rowsRemoved);

    model->remove(uuid);

    EXPECT_EQ(gone.count(), 1);
    EXPECT_EQ(model->rowCount(), 2);
    EXPECT_EQ(model->message(uuid), nullptr);
    // Reads through the old pointer on purpose: the message has left the rows and the look-up by
    // uuid, but handlers of the removal may still be using it, so the object must outlive the
    // call.
    EXPECT_EQ(removed->metadata.uuid, uuid);
    EXPECT_EQ(model->at(5), nullptr);
    // Freed once the event loop is back (the sanitizer build sees a leak otherwise).
    QCoreApplication::sendPostedEvents(model.get(), QEvent::MetaCall);
}

TEST_F(ChatMessageModelTest, AttachmentModelsAreMadeOnFirstRequestAndGoWithTheirMessage)
{
    ChatMessage withFile = chat(QStringLiteral("scan"));
    withFile.hasAttachment = true;
    add(withFile);
    addChat(QStringLiteral("text only"));
    model->loadPreviousMessages(conversationId, INT_MAX, 10);

    EXPECT_EQ(model->attachmentsModel(1), nullptr);
    // Asking by uuid only finds a model that exists already; asking by row, as below, creates it.
    // The row without an attachment gives null either way.
    EXPECT_EQ(model->attachmentsModel(withFile.metadata.uuid), nullptr);
    QObject* made = model->attachmentsModel(0);
    ASSERT_NE(made, nullptr);
    // The model is the parent, so the object is owned on the C++ side and goes with the chat model
    // at the latest.
    EXPECT_EQ(made->parent(), model.get());
    EXPECT_EQ(model->attachmentsModel(withFile.metadata.uuid), made);
    EXPECT_EQ(model->data(model->index(0), ChatMessageModel::AttachmentsModelRole).value<QObject*>(), made);
    EXPECT_EQ(model->attachmentsModel(-1), nullptr);
    EXPECT_EQ(model->attachmentsModel(2), nullptr);

    // Turns null when the attachment model is deleted. The removal only schedules this, so the
    // posted event has to be delivered before the check.
    QPointer<QObject> watch(made);
    model->remove(withFile.metadata.uuid);
    QCoreApplication::sendPostedEvents(model.get(), QEvent::MetaCall);
    EXPECT_TRUE(watch.isNull());
}

TEST_F(ChatMessageModelTest, RolesAnswerFromTheMessage)
{
    ChatMessage mine = chat(QStringLiteral("please confirm"), myId);
    mine.ackRequired = true;
    mine.deliveryStatus = 200;
    add(mine);
    model->loadPreviousMessages(conversationId, INT_MAX, 10);
    const QModelIndex row = model->index(0);
    EXPECT_TRUE(model->data(row, ChatMessageModel::SentByUserRole).toBool());
    // The user's own message counts as read without having been marked so.
    EXPECT_TRUE(model->data(row, ChatMessageModel::ReadRole).toBool());
    // Attention is needed because an acknowledgement was asked for and none has been received.
    EXPECT_TRUE(model->data(row, ChatMessageModel::RequiresAttentionRole).toBool());
    EXPECT_FALSE(model->data(row, ChatMessageModel::AcknowledgedRole).toBool());
    EXPECT_EQ(model->data(row, ChatMessageModel::UuidRole).toString(), mine.metadata.uuid);
    EXPECT_FALSE(model->data(row, ChatMessageModel::AttachmentFileNameRole).isValid());
    EXPECT_FALSE(model->data(row, Qt::DisplayRole).isValid());
    // The attachments model role is the last one, so the next number must give an invalid value.
    EXPECT_FALSE(model->data(row, ChatMessageModel::AttachmentsModelRole + 1).isValid());
    EXPECT_EQ(model->roleNames().value(ChatMessageModel::FooterTextRole), QByteArray("footerText"));
    EXPECT_EQ(model->roleNames().size(), 13);
}

// A time of 0 means that no acknowledgement was received or sent. `expectedTail` is what follows
// the first line, line break included; when it is empty, the footer has only that line.
struct FooterCase
{
    const char* name;
    bool mine;
    bool ackRequired;
    unsigned int ackReceivedAt;
    unsigned int ackSentAt;
    bool forPrinting;
    const char* expectedTail;
};

class FooterTextTest : public ::testing::TestWithParam<FooterCase>
{
};

TEST_P(FooterTextTest, Footer)
{
    const FooterCase& c = GetParam();
    core::connect::ChatMessage::setUserId(QStringLiteral("ME"));
    core::connect::ChatMessage m;
    m.fromUserId = c.mine ? QStringLiteral("ME") : QStringLiteral("B2");
    m.deliveryStatus = c.mine ? 200 : 0;
    m.ackRequired = c.ackRequired;
    m.ackReceivedAt = c.ackReceivedAt;
    m.ackSentAt = c.ackSentAt;
    // Built from local time, as the footer shows it, so "02:07 PM" is expected in any time zone.
    m.timestamp = static_cast<unsigned int>(QDateTime(QDate(2024, 3, 5), QTime(14, 7)).toSecsSinceEpoch());
    const QString status = c.mine ? m.deliveryErrorString() : QStringLiteral("Received");
    const QString first = QStringLiteral("Mar 5 \u00B7 02:07 PM \u00B7 ") + status;
    const QString footer = ChatMessageModel::footerText(m, c.forPrinting);
    // The user id is static and shared by all messages, so it is cleared before the check to leave
    // nothing behind for other tests.
    core::connect::ChatMessage::setUserId(QString());
    EXPECT_EQ(footer, first + QString::fromUtf8(c.expectedTail)) << footer.toStdString();
}

const unsigned int at =
    static_cast<unsigned int>(QDateTime(QDate(2024, 3, 6), QTime(9, 30)).toSecsSinceEpoch());

// A received message that asks for an acknowledgement gets no second line until one has been sent,
// whereas the user's own message says at once that it is still waiting. The printed form leaves
// out the hint to click.
INSTANTIATE_TEST_SUITE_P(
    Table, FooterTextTest,
    ::testing::Values(FooterCase{"received", false, false, 0, 0, false, ""},
                      FooterCase{"receivedAckRequired", false, true, 0, 0, false, ""},
                      FooterCase{"mineNotAcked", true, true, 0, 0, false,
                                 "\nNot yet Acknowledged\u00B7 Click for Options"},
                      FooterCase{"mineNotAckedPrinted", true, true, 0, 0, true, "\nNot yet Acknowledged"},
                      FooterCase{"mineAcked", true, true, at, 0, false,
                                 "\nMar 6 \u00B7 09:30 AM \u00B7 Acknowledgement received"},
                      FooterCase{"theirsAckSent", false, true, 0, at, false,
                                 "\nMar 6 \u00B7 09:30 AM \u00B7 Acknowledgement sent"}),
    [](const ::testing::TestParamInfo<FooterCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace kivo::test
