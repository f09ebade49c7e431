// Message rows written and read by the chat core, and the chat view's pages.
#include "ChatStoreTest.h"

using namespace kivo::test;
using core::connect::ChatMessageList;
using core::connect::ChatMessagePtr;

namespace {

using MessageStoreTest = ChatStoreTest;

// Writes one message with its fields set, then compares the row read back field by field. The
// recipient counts 5, 4, 3, 2 and the times 1600000001 to 1600000005 differ among themselves, so
// two swapped columns show up as a failure. A new stored field needs a value here and an
// expectation below.
TEST_F(MessageStoreTest, EveryWrittenFieldRoundTrips)
{
    // A dash outside ASCII and single quotes: the text has to survive both the encoding and the
    // SQL statement.
    ChatMessage m = chat(QStringLiteral("Patient in bed 4 \u2014 'stable'"), myId);
    m.id = 4242; // not used: the row's id comes from SQLite
    // Differs from the conversation's "Rounds" on purpose, so the expectation below can tell which
    // of the two the reader returned.
    m.subject = QStringLiteral("not stored");
    m.ackRequired = true;
    m.priority = ChatMessage::Asap;
    m.metadata.rev = QStringLiteral("3-abc");
    m.metadata.author = QStringLiteral("B2");
    m.metadata.seq = 17;
    // The signed limit is 2147483647. Passed through a signed 32-bit integer, 4000000000 would
    // come back as -294967296.
    m.timestamp = 4000000000u; // past the signed 32-bit range
    m.selfDeliveryStatus = 299;
    m.deliveryStatus = 202;
    m.statusText = QStringLiteral("Queued");
    m.failedAttempts = 2;
    m.lastSentAt = 1600000001;
    m.ackReceivedAt = 1600000002;
    m.totalRecipientCount = 5;
    m.deliveredRecipientCount = 4;
    m.openedRecipientCount = 3;
    m.ackedRecipientCount = 2;
    m.receivedAt = 1600000003;
    m.readAt = 1600000004;
    m.openedSent = true;
    m.ackSentAt = 1600000005;
    // The largest unsigned 32-bit value, which would turn into -1 in a signed column read. It has
    // to come back unchanged, as it marks the end of the attempts and is not a time.
    m.ackSentToServerAt = 4294967295u; // given up after a permanent error
    m.callId = QStringLiteral("call-1");
    m.serverContext = QStringLiteral("ctx");
    m.hasAttachment = true;
    m.type = ChatMessage::Announcement;
    m.recallStatus = 2;
    m.responseToMessageUuid = QStringLiteral("uuid-answered");
    // A map inside a map, with a number and a boolean, so that nesting and value types both pass
    // through the stored form. QVariant compares numbers by value, so the 1 may return as another
    // numeric type and still match.
    m.payload = {{QStringLiteral("a"), 1}, {QStringLiteral("b"), QVariantMap{{QStringLiteral("c"), true}}}};

    const int id = add(m);
    ASSERT_NE(id, 4242);
    const ChatMessagePtr r = Store::getMessage(id, db());
    // Has to be an ASSERT: the lines below dereference r, and a null pointer would crash the whole
    // test program instead of failing this test.
    ASSERT_TRUE(r);
    EXPECT_EQ(r->id, id);
    EXPECT_EQ(r->conversationId, conversationId);
    EXPECT_EQ(r->subject, QStringLiteral("Rounds")) << "the conversation's";
    EXPECT_EQ(r->fromUserId, m.fromUserId);
    EXPECT_EQ(r->toUserId, m.toUserId);
    EXPECT_EQ(r->text, m.text);
    EXPECT_EQ(r->metadata.uuid, m.metadata.uuid);
    EXPECT_EQ(r->metadata.rev, m.metadata.rev);
    EXPECT_EQ(r->metadata.author, m.metadata.author);
    EXPECT_EQ(r->metadata.seq, 17);
    EXPECT_EQ(r->metadata.version, 0);
    EXPECT_FALSE(r->metadata.revisionDirty);
    EXPECT_TRUE(r->ackRequired);
    EXPECT_EQ(r->priority, ChatMessage::Asap);
    EXPECT_EQ(r->timestamp, m.timestamp);
    EXPECT_EQ(r->selfDeliveryStatus, 299);
    EXPECT_EQ(r->deliveryStatus, 202);
    EXPECT_EQ(r->statusText, m.statusText);
    EXPECT_EQ(r->failedAttempts, 2);
    EXPECT_EQ(r->lastSentAt, m.lastSentAt);
    EXPECT_EQ(r->ackReceivedAt, m.ackReceivedAt);
    EXPECT_EQ(r->totalRecipientCount, 5);
    EXPECT_EQ(r->deliveredRecipientCount, 4);
    EXPECT_EQ(r->openedRecipientCount, 3);
    EXPECT_EQ(r->ackedRecipientCount, 2);
    EXPECT_EQ(r->receivedAt, m.receivedAt);
    EXPECT_EQ(r->readAt, m.readAt);
    EXPECT_TRUE(r->openedSent);
    EXPECT_EQ(r->ackSentAt, m.ackSentAt);
    EXPECT_EQ(r->ackSentToServerAt, 4294967295u);
    EXPECT_EQ(r->callId, m.callId);
    EXPECT_EQ(r->serverContext, m.serverContext);
    EXPECT_TRUE(r->hasAttachment);
    EXPECT_EQ(r->type, ChatMessage::Announcement);
    EXPECT_EQ(r->deleted, 0);
    EXPECT_EQ(r->recallStatus, 2);
    EXPECT_EQ(r->responseToMessageUuid, m.responseToMessageUuid);
    EXPECT_EQ(r->payload, m.payload);
}

// Covers what reading does with a payload column that holds no usable map, and the acknowledgement
// that an urgent priority implies.
TEST_F(MessageStoreTest, PayloadAndPriorityRules)
{
    const int empty = addChat(QStringLiteral("no payload"));
    // An empty payload is stored as NULL, not as the text of an empty object. Reading turns the
    // NULL back into an empty map.
    EXPECT_TRUE(value(QStringLiteral("SELECT payload FROM message WHERE id = ?"), {empty}).isNull());
    EXPECT_TRUE(Store::getMessage(empty, db())->payload.isEmpty());

    // [1] is valid JSON but an array, which cannot fill a map of names to values. The message is
    // still read, with an empty payload.
    const int list = addChat(QStringLiteral("list payload"));
    sql(QStringLiteral("UPDATE message SET payload = '[1]' WHERE id = ?"), {list});
    EXPECT_TRUE(Store::getMessage(list, db())->payload.isEmpty());
    // This JSON is cut off after the colon, so it does not parse. One damaged payload must not
    // make the message itself unreadable.
    const int broken = addChat(QStringLiteral("broken payload"));
    sql(QStringLiteral("UPDATE message SET payload = '{\"a\":' WHERE id = ?"), {broken});
    EXPECT_TRUE(Store::getMessage(broken, db())->payload.isEmpty());

    // The column keeps the false that was written, yet the message read back asks for an
    // acknowledgement: the rule is applied on reading, from the priority. A query on ack_required
    // = 1 alone would therefore miss this row.
    ChatMessage urgent = chat(QStringLiteral("urgent"));
    urgent.priority = ChatMessage::Urgent;
    urgent.ackRequired = false;
    const int urgentId = add(urgent);
    EXPECT_EQ(value(QStringLiteral("SELECT ack_required FROM message WHERE id = ?"), {urgentId}).toInt(), 0);
    EXPECT_TRUE(Store::getMessage(urgentId, db())->ackRequired);
}

// Reading a row marked dirty keeps its author: making the signed-in user the
// author on reading would rewrite the row's author at the next save.
TEST_F(MessageStoreTest, DirtyRowKeepsItsStoredAuthorThroughReadAndSave)
{
    ChatMessage m = chat(QStringLiteral("from another device"));
    m.metadata.author = QStringLiteral("B2");
    m.metadata.revisionDirty = true;
    const int id = add(m);
    ChatMessagePtr r = Store::getMessage(id, db());
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->metadata.revisionDirty);
    EXPECT_EQ(r->metadata.author, QStringLiteral("B2"));
    // The edit has nothing to do with the author. The message saved is the one that was read, so
    // an author replaced while reading would reach the row here.
    r->readAt = 1700000000;
    ASSERT_TRUE(Store::saveMessage(*r, db()));
    EXPECT_EQ(value(QStringLiteral("SELECT author FROM message WHERE id = ?"), {id}).toString(),
              QStringLiteral("B2"));
}

// saveMessage updates an existing row and does not insert. The second message shows that the
// update is tied to the id, as an update without that condition would change its text too.
TEST_F(MessageStoreTest, SaveWritesTheRowOfItsIdAndFailsWithoutOne)
{
    const int id = addChat(QStringLiteral("first"));
    const int other = addChat(QStringLiteral("other"));
    ChatMessagePtr r = Store::getMessage(id, db());
    r->text = QStringLiteral("edited");
    r->setDeliveryStatus(408);
    ASSERT_TRUE(Store::saveMessage(*r, db()));
    EXPECT_EQ(Store::getMessage(id, db())->text, QStringLiteral("edited"));
    EXPECT_EQ(Store::getMessage(id, db())->deliveryStatus, 408);
    EXPECT_EQ(Store::getMessage(other, db())->text, QStringLiteral("other"));

    ChatMessage unsaved = chat(QStringLiteral("never stored"));
    EXPECT_FALSE(Store::saveMessage(unsaved, db())) << "id 0";
    // An id above both stored ones. The UPDATE statement itself would run without an error and
    // match nothing, so the false has to come from the number of rows written.
    unsaved.id = other + 100;
    EXPECT_FALSE(Store::saveMessage(unsaved, db())) << "no such row";
    // Neither failed save may have added a row: the two messages from the start are still the
    // whole table.
    EXPECT_EQ(rows(QStringLiteral("message")), 2);
}

// A change writes the columns it changed and no other: what another writer
// stored meanwhile in the rest of the row stays.
TEST_F(MessageStoreTest, SavingChangesWritesOnlyTheChangedColumns)
{
    const int id = addChat(QStringLiteral("first"));
    const int other = addChat(QStringLiteral("other"));
    // The state the change starts from. saveMessageChanges compares it with the changed copy to
    // find the columns to write, so it has to be read before the other writer's update below.
    const ChatMessagePtr before = Store::getMessage(id, db());
    ASSERT_TRUE(before);
    sql(QStringLiteral("UPDATE message SET read_at = 4000000001, message = 'meanwhile' WHERE id = ?"), {id});

    // The copy still carries the old text "first" and the old read time. Writing the full row from
    // it would undo both values that the other writer has just stored.
    ChatMessage after = *before;
    after.setDeliveryStatus(200);
    after.receivedAt = 4000000002u;
    ASSERT_TRUE(Store::saveMessageChanges(*before, after, db()));
    const ChatMessagePtr stored = Store::getMessage(id, db());
    EXPECT_EQ(stored->deliveryStatus, 200);
    EXPECT_EQ(stored->receivedAt, 4000000002u);
    EXPECT_EQ(stored->readAt, 4000000001u);
    EXPECT_EQ(stored->text, QStringLiteral("meanwhile"));
    EXPECT_EQ(Store::getMessage(other, db())->deliveryStatus, 0);

    // Nothing changed: nothing to write, and no failure.
    EXPECT_TRUE(Store::saveMessageChanges(*stored, *stored, db()));
    // A text set apart from an empty one is a change too (NULL and '').
    ChatMessage emptied = *stored;
    // QStringLiteral("") is empty but not null, and QString's == treats the two as equal. A
    // comparison by == alone would see no change here and leave the column NULL.
    emptied.callId = QStringLiteral("");
    ASSERT_TRUE(Store::saveMessageChanges(*stored, emptied, db()));
    EXPECT_FALSE(value(QStringLiteral("SELECT call_id FROM message WHERE id = ?"), {id}).isNull());

    // Both copies get the same missing id, so they differ in status and receive time as before.
    // There is something to write and no row to take it, which is a failure, unlike the unchanged
    // message above.
    ChatMessage gone = after;
    gone.id = other + 100;
    ChatMessage goneBefore = *before;
    goneBefore.id = gone.id;
    EXPECT_FALSE(Store::saveMessageChanges(goneBefore, gone, db())) << "no such row";
}

// Deleting the conversation leaves its message row in place, as the count of 1 shows. The readers
// must therefore require the conversation's row themselves, whether the message is looked up by
// uuid, by id or by a condition.
TEST_F(MessageStoreTest, MessageOfAGoneConversationIsNeverRead)
{
    ChatMessage m = chat(QStringLiteral("orphan"));
    const int id = add(m);
    sql(QStringLiteral("DELETE FROM conversation WHERE id = ?"), {conversationId});
    EXPECT_EQ(rows(QStringLiteral("message")), 1);
    EXPECT_FALSE(Store::getMessageWithUuid(m.metadata.uuid, db()));
    EXPECT_FALSE(Store::getMessage(id, db()));
    ChatMessageList all;
    // The condition 1 = 1 matches any row, so the 0 can come only from the missing conversation.
    EXPECT_EQ(Store::getChatMessagesWhere(QStringLiteral("1 = 1"), {}, &all, db()), 0);
}

// A uuid comes from the network: it is a value, never SQL.
TEST_F(MessageStoreTest, UuidsAndIdsAreValuesNotSql)
{
    // There has to be a row to find: if the quoted uuid below were pasted into the statement, its
    // OR '1'='1' would match this one.
    addChat(QStringLiteral("one"));
    EXPECT_FALSE(Store::getMessageWithUuid(QStringLiteral("x' OR '1'='1"), db()));
    ChatMessage quoted = chat(QStringLiteral("quoted"));
    quoted.metadata.uuid = QStringLiteral("o'brien\"; DROP TABLE message; --");
    add(quoted);
    const ChatMessagePtr r = Store::getMessageWithUuid(quoted.metadata.uuid, db());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->text, QStringLiteral("quoted"));
    // The same uuid goes through an update as well. One dirty row out of two shows that the value
    // matched its own message and left the other alone.
    EXPECT_TRUE(Store::setRevisionDirty(quoted.metadata.uuid, true, db()));
    EXPECT_EQ(count(QStringLiteral("message"), QStringLiteral("is_rev_dirty = 1"), {}), 1);
}

// Runs the setters that write one column and reads the column back directly. The second message
// has to keep its zeros, which an update without a condition on the id would overwrite.
TEST_F(MessageStoreTest, SingleColumnUpdates)
{
    const int id = addChat(QStringLiteral("message"));
    const int other = addChat(QStringLiteral("untouched"));
    // SQL parameters can stand for values but not for column names, so the name is put into the
    // text. It comes from the literals in this test; the id stays a bound value.
    const auto column = [this](const char* name, int row) {
        return value(QStringLiteral("SELECT %1 FROM message WHERE id = ?").arg(QLatin1String(name)), {row});
    };

    EXPECT_TRUE(Store::saveMessageAsRead(id, 4000000001u, db()));
    // 4000000001 does not fit a signed 32-bit int, so this column is read as 64 bits while the
    // small status values below use toInt.
    EXPECT_EQ(column("read_at", id).toLongLong(), 4000000001LL);
    EXPECT_TRUE(Store::saveSipReturnCode(id, 503, db()));
    EXPECT_EQ(column("delivery_status", id).toInt(), 503);
    EXPECT_TRUE(Store::saveMessageSelfDeliveryStatus(id, 299, db()));
    EXPECT_EQ(column("self_delivery_status", id).toInt(), 299);
    EXPECT_TRUE(Store::setRevisionDirty(id, true, db()));
    EXPECT_EQ(column("is_rev_dirty", id).toInt(), 1);
    // The overload that takes a uuid clears the flag that the overload taking an id has set, so
    // both have to reach the same row.
    EXPECT_TRUE(Store::setRevisionDirty(Store::getMessage(id, db())->metadata.uuid, false, db()));
    EXPECT_EQ(column("is_rev_dirty", id).toInt(), 0);

    for (const char* name : {"read_at", "delivery_status", "self_delivery_status", "is_rev_dirty"})
        EXPECT_EQ(column(name, other).toInt(), 0) << name;
}

TEST_F(MessageStoreTest, MarkingAllReadKeepsReadTimesAlreadySet)
{
    ChatMessage read = chat(QStringLiteral("read yesterday"));
    read.readAt = 1600000000;
    const int readId = add(read);
    const int unreadId = addChat(QStringLiteral("unread"));
    // Stands for a row without a read time. In SQL, NULL = 0 is not true, so a condition that
    // compares read_at with 0 alone would leave this message unread.
    const int nullId = addChat(QStringLiteral("read_at NULL"));
    sql(QStringLiteral("UPDATE message SET read_at = NULL WHERE id = ?"), {nullId});

    // Taken before the call, so a new read time cannot be smaller. It can be equal, since both
    // count whole seconds, hence the GE below.
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    ASSERT_TRUE(Store::markAllMessagesAsRead(db()));
    const auto readAt = [this](int id) {
        return value(QStringLiteral("SELECT read_at FROM message WHERE id = ?"), {id}).toLongLong();
    };
    EXPECT_EQ(readAt(readId), 1600000000);
    EXPECT_GE(readAt(unreadId), before);
    EXPECT_GE(readAt(nullId), before);
}

// Three messages, of which one is both from the user and at status 0. That one becomes 408 and its
// failed attempts go from 1 to 2; the return value is the number of rows changed.
TEST_F(MessageStoreTest, TimingOutSendingMessagesTouchesOnlyTheUsersStillSending)
{
    ChatMessage sending = chat(QStringLiteral("still sending"), myId);
    sending.failedAttempts = 1;
    const int mine = add(sending);
    ChatMessage delivered = chat(QStringLiteral("delivered"), myId);
    delivered.deliveryStatus = 200;
    const int mineDelivered = add(delivered);
    // Has the same status 0 as the user's pending message, so the sender is what keeps it out of
    // the update.
    const int theirs = addChat(QStringLiteral("theirs, status 0"));

    EXPECT_EQ(Store::markAllSendingMessagesAsTimedOutForUser(myId, db()), 1);
    const auto status = [this](int id) {
        return qMakePair(
            value(QStringLiteral("SELECT delivery_status FROM message WHERE id = ?"), {id}).toInt(),
            value(QStringLiteral("SELECT failed_attempts FROM message WHERE id = ?"), {id}).toInt());
    };
    EXPECT_EQ(status(mine), qMakePair(408, 2));
    EXPECT_EQ(status(mineDelivered), qMakePair(200, 0));
    EXPECT_EQ(status(theirs), qMakePair(0, 0));
}

TEST_F(MessageStoreTest, UrgentMessagesFromOthersNotAcknowledgedNewestFirst)
{
    // A kivo id with a quote is bound, not pasted into the statement.
    KivoUserDao::setMyId(QStringLiteral("M'E"));
    // Builds an urgent message without storing it, so the cases below can still change a field
    // before they add it.
    const auto urgent = [this](const QString& text, const QString& from, unsigned int time) {
        ChatMessage m = chat(text, from);
        m.priority = ChatMessage::Urgent;
        m.timestamp = time;
        return m;
    };
    const int older = add(urgent(QStringLiteral("older"), QStringLiteral("B2"), 100));
    const int newer = add(urgent(QStringLiteral("newer"), QStringLiteral("C3"), 200));
    // At time 300 it is newer than both expected messages, so it would head the list if the user's
    // own messages were not left out.
    add(urgent(QStringLiteral("own"), QStringLiteral("M'E"), 300));
    // This one and the deleted one after it are newer still. Each breaks one condition: an
    // acknowledgement time that is set, and a deleted value other than 0.
    ChatMessage acked = urgent(QStringLiteral("acked"), QStringLiteral("B2"), 400);
    acked.ackSentAt = 401;
    add(acked);
    ChatMessage deleted = urgent(QStringLiteral("deleted"), QStringLiteral("B2"), 500);
    deleted.deleted = 2;
    add(deleted);
    addChat(QStringLiteral("normal"));

    ChatMessageList list;
    EXPECT_EQ(Store::getUrgentMessages(&list, db()), 2);
    EXPECT_EQ(messageIds(list), (QList<int>{newer, older}));
    // The count comes from a call of its own, and has to apply the same conditions as the list.
    EXPECT_EQ(Store::getUrgentMessagesCount(db()), 2);
}

TEST_F(MessageStoreTest, LatestAndListsOfAConversation)
{
    // Stores a message at a given time, with type and deletion state left at 0 unless a case needs
    // them.
    const auto at = [this](const QString& text, unsigned int time, int type = 0, int deleted = 0) {
        ChatMessage m = chat(text);
        m.timestamp = time;
        m.type = type;
        m.deleted = deleted;
        return add(m);
    };
    const int first = at(QStringLiteral("first"), 100);
    const int second = at(QStringLiteral("second"), 200);
    at(QStringLiteral("event"), 300, ChatMessage::Event);
    at(QStringLiteral("deleted"), 400, 0, 1);
    const int other = conversation(QStringLiteral("C3"), QStringLiteral("Other"), 1000);
    ChatMessage elsewhere = message(other, QStringLiteral("elsewhere"));
    elsewhere.timestamp = 900;
    add(elsewhere);

    // The event at 300 and the deleted message at 400 are both later, but neither counts as the
    // latest message. That leaves the one at 200; the message at 900 belongs to the other
    // conversation.
    EXPECT_EQ(Store::getLatestMsg(conversationId, db())->id, second);
    EXPECT_FALSE(Store::getLatestMsg(other + 1, db()));
    ChatMessageList list;
    // Here the event does count: first, second and event make 3, and the deleted message is left
    // out.
    EXPECT_EQ(Store::getMessages(conversationId, &list, db()), 3);
    EXPECT_EQ(list.front()->id, first);
    // The bound is inclusive, so time 200 itself is returned, with the event at 300. The list
    // still holds the previous result when it is passed in; second at its front shows that the
    // call replaces the content.
    EXPECT_EQ(Store::getMessagesSince(conversationId, 200, &list, db()), 2);
    EXPECT_EQ(list.front()->id, second);
}

class MessagePagesTest : public ChatStoreTest
{
protected:
    // Messages 1..n of the conversation, in time order, ids counting up.
    QList<int> fill(int n)
    {
        QList<int> ids;
        for (int i = 1; i <= n; ++i) {
            ChatMessage m = chat(QStringLiteral("page %1").arg(i));
            // Times and ids grow together here, so ids.at(9) is "page 10" at time 1010. Tests in
            // which the two orders must disagree store their messages themselves.
            m.timestamp = 1000 + static_cast<unsigned int>(i);
            ids << add(m);
        }
        return ids;
    }
};

// The result says whether the page was filled, not whether something older exists. With 20 older
// messages and a limit of 20 it is true although nothing remains; with 19 it is false. A caller
// may thus get one empty page at the end.
TEST_F(MessagePagesTest, PreviousPageTellsWhetherOlderMessagesMayRemain)
{
    const QList<int> ids = fill(21);
    // The place itself is not part of the page: paging back from message 21 starts at message 20.
    const core::connect::PagePlace newest = Store::placeOf(ids.at(20), db());
    ChatMessageList page;
    EXPECT_TRUE(Store::loadPreviousMessages(conversationId, newest, 20, &page, true, db()))
        << "20 older ones, a full page";
    ASSERT_EQ(page.size(), 20u);
    EXPECT_EQ(page.front()->id, ids.at(19)) << "newest first";
    EXPECT_EQ(page.back()->id, ids.at(0));

    EXPECT_FALSE(
        Store::loadPreviousMessages(conversationId, Store::placeOf(ids.at(19), db()), 20, &page, true, db()))
        << "19 older ones";
    EXPECT_EQ(page.size(), 19u);

    // Ascending order changes which messages are chosen, not just how they are sorted. The limit
    // of 5 takes messages 1 to 5, not the five next to the given place.
    EXPECT_TRUE(Store::loadPreviousMessages(conversationId, newest, 5, &page, false, db()));
    EXPECT_EQ(page.front()->id, ids.at(0)) << "ascending starts at the oldest";
    // A limit of 0 gives false, so a loop that runs while there is more ends, and it empties the
    // list left by the call before.
    EXPECT_FALSE(Store::loadPreviousMessages(conversationId, newest, 0, &page, true, db()));
    EXPECT_TRUE(page.empty());

    EXPECT_TRUE(
        Store::loadPreviousMessages(conversationId, core::connect::PagePlace::end(), 21, &page, true, db()));
    EXPECT_EQ(page.front()->id, ids.at(20)) << "from the end, the newest page";
    EXPECT_EQ(Store::placeOf(ids.at(20) + 1, db()), core::connect::PagePlace::end()) << "no such row";

    // The overload with a callback hands over messages one by one. Returning true asks for the
    // next, so the limit of 3 is what ends it.
    int called = 0;
    EXPECT_TRUE(Store::loadPreviousMessages(
        conversationId, newest, 3,
        [&](ChatMessagePtr) {
            ++called;
            return true;
        },
        true, db()));
    EXPECT_EQ(called, 3);
}

// Pages go back in the page's order, time then id, whatever order the
// messages were stored in: one stored after later ones (one the service
// kept, one that waited for its sender) is on the page its time gives it,
// once; ties of time go by id.
TEST_F(MessagePagesTest, PagesGoBackByTimeWhateverTheOrderOfStoring)
{
    // 1004 occurs twice, and the order of storing follows neither time nor its reverse.
    const unsigned int times[] = {1005, 1001, 1009, 1003, 1007, 1002, 1008, 1004, 1006, 1000, 1004};
    for (const unsigned int time : times) {
        ChatMessage m = chat(QStringLiteral("at %1").arg(time));
        m.timestamp = time;
        add(m);
    }
    QStringList seen;
    core::connect::PagePlace below = core::connect::PagePlace::end();
    // Pages of three are 1009 1008 1007, then 1006 1005 1004, then 1004 1003 1002, then 1001 1000,
    // which is short and ends the walk. The two messages at 1004 fall on different pages: a place
    // made of the time alone would skip the second or repeat the first. The limit of 10 rounds
    // ends the test if the place stops moving.
    for (int pages = 0; pages < 10; ++pages) {
        ChatMessageList page;
        const bool more = Store::loadPreviousMessages(conversationId, below, 3, &page, true, db());
        for (const ChatMessagePtr& m : page)
            seen << m->text;
        if (page.empty() || !more)
            break;
        // The page is newest first, so its last message is the oldest one seen and the next page
        // continues below it.
        below = core::connect::PagePlace::of(*page.back());
    }
    EXPECT_EQ(seen, (QStringList{"at 1009", "at 1008", "at 1007", "at 1006", "at 1005", "at 1004", "at 1004",
                                 "at 1003", "at 1002", "at 1001", "at 1000"}));
}

// From ids.at(9) up to ids.at(19) gives the ten messages at indexes 9 to 18. Leaving the upper one
// out lets a caller pass the first message it already shows without getting it again.
TEST_F(MessagePagesTest, FromToIncludesTheLowerBoundOnly)
{
    const QList<int> ids = fill(25);
    QList<int> seen;
    Store::loadMessagesFromToId(
        conversationId, Store::placeOf(ids.at(9), db()), Store::placeOf(ids.at(19), db()),
        [&](ChatMessagePtr m) {
            seen << m->id;
            return true;
        },
        false, db());
    EXPECT_EQ(seen, ids.mid(9, 10));

    seen.clear();
    Store::loadMessagesFromToId(
        conversationId, Store::placeOf(ids.at(9), db()), Store::placeOf(ids.at(19), db()),
        [&](ChatMessagePtr m) {
            seen << m->id;
            return true;
        },
        true, db());
    // Descending order keeps the same bounds: it starts at index 18, as index 19 is still
    // excluded.
    EXPECT_EQ(seen.first(), ids.at(18));
}

// A message stored later may carry an earlier time (a backlog delivered late,
// a copy from another device): the pages follow the order the view shows, time
// and then id, so scrolling up meets every message once, whatever its id.
TEST_F(MessagePagesTest, PagesFollowTheShownOrderWhenIdsAndTimesDisagree)
{
    const auto at = [this](const QString& text, unsigned int time) {
        ChatMessage m = chat(text);
        m.timestamp = time;
        return add(m);
    };
    // In id order: B (time 500), late (100), C (900), D (500), early (50).
    const int b = at(QStringLiteral("B"), 500);
    const int late = at(QStringLiteral("late"), 100);
    const int c = at(QStringLiteral("C"), 900);
    const int d = at(QStringLiteral("D"), 500);
    const int early = at(QStringLiteral("early"), 50);
    // By time, then id: 50, 100, 500, 500, 900. B and D share 500, and B comes first because it
    // was stored first.
    const QList<int> shownOrder{early, late, b, d, c};

    QList<int> scrolled;
    core::connect::PagePlace before = core::connect::PagePlace::end();
    // Pages of two, newest first, are C D, then B late, then early alone, which ends the walk. The
    // tie at 500 is split between the first two pages. Prepending turns the result into the order
    // shown.
    for (int pages = 0; pages < 10; ++pages) {
        ChatMessageList page;
        const bool more = Store::loadPreviousMessages(conversationId, before, 2, &page, true, db());
        for (const auto& m : page)
            scrolled.prepend(m->id);
        if (!page.empty())
            before = core::connect::PagePlace::of(*page.back());
        if (!more)
            break;
    }
    EXPECT_EQ(scrolled, shownOrder) << "every message once, in the order shown";

    // Bounded by ids, the range from late to C would hold late alone, since C was stored right
    // after it. By time it runs from 100 up to but not including 900, which takes in B and D.
    QList<int> range;
    Store::loadMessagesFromToId(
        conversationId, Store::placeOf(late, db()), Store::placeOf(c, db()),
        [&](ChatMessagePtr m) {
            range << m->id;
            return true;
        },
        false, db());
    EXPECT_EQ(range, (QList<int>{late, b, d}));

    // The oldest unread one before the first shown, in the same order.
    sql(QStringLiteral("UPDATE message SET read_at = 0 WHERE id IN (?, ?)"), {c, late});
    // Leaves C and late as the only unread ones, one on each side of B in the order shown.
    sql(QStringLiteral("UPDATE message SET read_at = 1 WHERE id NOT IN (?, ?)"), {c, late});
    // late has a higher id than B, so a search for smaller ids would not find it. Its time of 100
    // puts it before B's 500.
    EXPECT_EQ(Store::earliestUnreadMessageId(conversationId, Store::placeOf(b, db()), db()), late);
    // The bound is exclusive: before late there is just early, which has been read, and 0 stands
    // for no such message.
    EXPECT_EQ(Store::earliestUnreadMessageId(conversationId, Store::placeOf(late, db()), db()), 0);
}

// The callback accepts three texts and refuses the fourth by returning false. Messages 5 and 6 are
// then not handed over, so four calls are seen while the result is 3.
TEST_F(MessagePagesTest, WholeConversationStopsAtTheFirstRefusal)
{
    fill(6);
    QList<QString> texts;
    const int accepted = Store::getMessages(
        conversationId,
        [&](ChatMessagePtr m) {
            texts << m->text;
            return texts.size() < 4;
        },
        db());
    EXPECT_EQ(accepted, 3) << "the refused one is not counted";
    EXPECT_EQ(texts.size(), 4);
    EXPECT_EQ(texts.first(), QStringLiteral("page 1"));

    // A deleted conversation shows nothing.
    sql(QStringLiteral("UPDATE conversation SET status = 2 WHERE id = ?"), {conversationId});
    // The six message rows are still there and this callback would accept them, so the 0 comes
    // from the conversation's status.
    EXPECT_EQ(Store::getMessages(
                  conversationId, [](ChatMessagePtr) { return true; }, db()),
              0);
}

TEST_F(MessagePagesTest, SinceATime)
{
    fill(5);
    QList<unsigned int> times;
    Store::getMessagesSince(
        conversationId, 1003,
        [&](ChatMessagePtr m) {
            times << m->timestamp;
            return true;
        },
        true, db());
    // Times run from 1001 to 1005. The bound 1003 is included, and the flag passed as true puts
    // the newest first.
    EXPECT_EQ(times, (QList<unsigned int>{1005, 1004, 1003}));
}

} // namespace
