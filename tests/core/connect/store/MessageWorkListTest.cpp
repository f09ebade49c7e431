// The resend loop's work lists and the archive push selection.
#include "ChatStoreTest.h"

#include <functional>

using namespace kivo::test;
using core::connect::ChatMessageList;

namespace {

// Shared helpers for the work lists. They store messages with a chosen delivery status, change
// that status behind the reader's back, and return a list as ids so that its order can be
// compared.
class MessageWorkListTest : public ChatStoreTest
{
protected:
    // A message the user sent with that status.
    int sent(int status, const QString& to = QStringLiteral("B2"))
    {
        ChatMessage m = chat(QStringLiteral("status %1").arg(status), myId);
        m.toUserId = to;
        m.deliveryStatus = status;
        return add(m);
    }

    // Writes the column directly, as a status arriving from elsewhere would, without loading or
    // saving the message.
    void setStatus(int id, int status)
    {
        sql(QStringLiteral("UPDATE message SET delivery_status = ? WHERE id = ?"), {status, id});
    }

    // An empty recipient means no filter on it, limit 0 means no limit, and afterId 0 starts
    // before the first row, as SQLite's ids count up from 1 here. The returned count is checked
    // against the list on each call.
    QList<int> undelivered(const QSet<int>& excluded, const QString& recipient = QString(), int limit = 0,
                           int afterId = 0)
    {
        ChatMessageList list;
        const int n =
            Store::getUndeliveredMessagesWithStatusNotIn(excluded, recipient, limit, afterId, &list, db());
        EXPECT_EQ(n, static_cast<int>(list.size()));
        return messageIds(list);
    }
};

// The samples 200, 202, 298 and 299 count as delivered; 0, 408, 503 and 1000 do not. A received
// message at status 0 and a deleted one stay out too. The results come in id order, which the walk
// by key relies on.
TEST_F(MessageWorkListTest, UndeliveredAreTheUsersMessagesOutsideTheDeliveredGroup)
{
    const int sending = sent(0);
    sent(200);
    sent(202);
    sent(298);
    sent(299);
    const int timedOut = sent(408);
    const int noKey = sent(1000);
    const int toGroup = sent(503, QStringLiteral("G1"));
    addChat(QStringLiteral("received, status 0"));
    ChatMessage deleted = chat(QStringLiteral("deleted"), myId);
    deleted.deleted = 1;
    add(deleted);

    EXPECT_EQ(undelivered({}), (QList<int>{sending, timedOut, noKey, toGroup}));
    // Excluded statuses come off in addition to the delivered ones, leaving the messages at 0 and
    // 503.
    EXPECT_EQ(undelivered({408, 1000}), (QList<int>{sending, toGroup}));
    EXPECT_EQ(undelivered({}, QStringLiteral("G1")), (QList<int>{toGroup}));
    EXPECT_EQ(undelivered({}, QStringLiteral("x' OR '1'='1")), QList<int>());
}

TEST_F(MessageWorkListTest, LimitAndKey)
{
    QList<int> ids;
    for (int i = 0; i < 5; ++i)
        ids << sent(408);
    EXPECT_EQ(undelivered({}, QString(), 0, 0), ids) << "limit 0: every row";
    EXPECT_EQ(undelivered({}, QString(), 2, 0), ids.mid(0, 2));
    // The key is the last id taken and is itself excluded: after the second id come the third and
    // the fourth.
    EXPECT_EQ(undelivered({}, QString(), 2, ids.at(1)), ids.mid(2, 2));
    EXPECT_EQ(undelivered({}, QString(), 0, ids.at(3)), ids.mid(4)) << "the key needs no limit";
    EXPECT_EQ(undelivered({}, QString(), 2, ids.at(4)), QList<int>());
}

// The resend loop takes one item at a time while the engine stores new
// messages and statuses come back. Walked by key, every item that is pending
// when the walk reaches it comes exactly once; a growing offset over rows that
// leave the list would skip one, and a row that re-enters would come twice.
TEST_F(MessageWorkListTest, WalkWhileRowsArriveAndChangeTakesEachPendingItemOnce)
{
    const int p1 = sent(0);
    const int p2 = sent(408);
    const int p3 = sent(0);
    const int p4 = sent(1000);
    const int p5 = sent(0);
    int p6 = 0;

    // Called after an item has been taken and before the next is read, which is where the engine's
    // changes would fall. p3 is confirmed before the walk reaches it and set back to 408 after the
    // walk has passed it.
    const std::function<void(int)> meanwhile = [&](int taken) {
        if (taken == p1) {
            p6 = sent(0);       // a new message is queued
            setStatus(p3, 202); // an earlier send of p3 is confirmed before it is reached
        } else if (taken == p2) {
            setStatus(p1, 202); // p1 is confirmed: an offset walk would now skip p4
            sent(200);          // a message delivered at once
        } else if (taken == p4) {
            setStatus(p2, 408); // p2 failed again: pending, but already taken
        } else if (taken == p5) {
            setStatus(p3, 408); // behind the walk: for the next one
        }
    };

    // The walk takes p1 and p2, passes over p3, which is at 202 by then, and goes on with p4, p5
    // and the newly queued p6. With an offset of 2 after p2, the list p2 p4 p5 p6 would continue
    // at p5.
    QList<int> taken;
    int lastId = 0;
    // Bounds the loop, so that a reader which returned the same row again would fail the
    // comparison below instead of hanging the test.
    for (int guard = 0; guard < 20; ++guard) {
        ChatMessageList next;
        if (Store::getUndeliveredMessagesWithStatusNotIn({}, QString(), 1, lastId, &next, db()) == 0)
            break;
        // The key moves on before the rows change, and it moves whatever becomes of the item. That
        // is why p2, failing again after p4, does not come back in this walk.
        lastId = next.front()->id;
        taken << lastId;
        meanwhile(lastId);
    }
    EXPECT_EQ(taken, (QList<int>{p1, p2, p4, p5, p6}));
}

TEST_F(MessageWorkListTest, StatusWorkLists)
{
    using Reader = std::function<int(int limit, int afterId, ChatMessageList*)>;
    // One entry for each list: how a message looks while the work is pending, how it looks once
    // done, and the call that reads the list. A new work list gets the same checks by adding an
    // entry.
    const struct
    {
        const char* name;
        std::function<void(ChatMessage*)> pending;
        std::function<void(ChatMessage*)> done;
        Reader read;
    } cases[] = {
        {"acknowledgements",
         [](ChatMessage* m) {
             // Pending means that the user has acknowledged and the server has not been told:
             // ackSentAt is set while ackSentToServerAt is not. Setting the second time takes the
             // message off the list.
             m->ackRequired = true;
             m->ackSentAt = 10;
         },
         [](ChatMessage* m) {
             m->ackRequired = true;
             m->ackSentAt = 10;
             m->ackSentToServerAt = 11;
         },
         [this](int limit, int afterId, ChatMessageList* list) {
             return Store::getUndeliveredAcksToKivoId(QString(), limit, afterId, list, db());
         }},
        {"opened statuses", [](ChatMessage* m) { m->readAt = 10; },
         [](ChatMessage* m) {
             m->readAt = 10;
             m->openedSent = true;
         },
         [this](int limit, int afterId, ChatMessageList* list) {
             return Store::getUndeliveredOpenedStatus(limit, afterId, list, db());
         }},
        {"deleted statuses", [](ChatMessage* m) { m->deleted = 1; }, [](ChatMessage* m) { m->deleted = 2; },
         [this](int limit, int afterId, ChatMessageList* list) {
             return Store::getUndeliveredDeletedStatus(limit, afterId, list, db());
         }},
        {"recalled statuses", [](ChatMessage* m) { m->recallStatus = 1; },
         [](ChatMessage* m) { m->recallStatus = 2; },
         [this](int limit, int afterId, ChatMessageList* list) {
             return Store::getUndeliveredRecalledStatus(limit, afterId, list, db());
         }},
        {"own-device copies", [](ChatMessage* m) { m->selfDeliveryStatus = 408; },
         [](ChatMessage* m) { m->selfDeliveryStatus = 299; },
         [this](int limit, int afterId, ChatMessageList* list) {
             return Store::getMessagesWithSelfDeliveryStatus(408, limit, afterId, list, db());
         }},
    };
    for (const auto& c : cases) {
        // Rows of the case before would otherwise remain and could match the next list as well.
        sql(QStringLiteral("DELETE FROM message"));
        ChatMessage pending1 = chat(QStringLiteral("pending 1"));
        c.pending(&pending1);
        ChatMessage done = chat(QStringLiteral("done"));
        c.done(&done);
        ChatMessage pending2 = chat(QStringLiteral("pending 2"));
        c.pending(&pending2);
        // The finished message is stored between the two pending ones, so reading on from the
        // first has to pass over it to reach the second.
        const int first = add(pending1);
        add(done);
        const int second = add(pending2);

        ChatMessageList list;
        EXPECT_EQ(c.read(0, 0, &list), 2) << c.name;
        EXPECT_EQ(messageIds(list), (QList<int>{first, second})) << c.name;
        EXPECT_EQ(c.read(1, first, &list), 1) << c.name;
        EXPECT_EQ(messageIds(list), (QList<int>{second})) << c.name;
    }
}

// The user's own message has every field set that would put a received one on both lists, so its
// sender alone keeps it out.
TEST_F(MessageWorkListTest, AcknowledgementsAndOpenedStatusesAreOnlyForReceivedMessages)
{
    ChatMessage ownAck = chat(QStringLiteral("own"), myId);
    ownAck.ackRequired = true;
    ownAck.ackSentAt = 10;
    ownAck.readAt = 10;
    add(ownAck);
    ChatMessage toGroup = chat(QStringLiteral("to a group"));
    toGroup.toUserId = QStringLiteral("G1");
    toGroup.ackRequired = true;
    toGroup.ackSentAt = 10;
    const int groupId = add(toGroup);

    ChatMessageList list;
    EXPECT_EQ(Store::getUndeliveredAcksToKivoId(QString(), 0, 0, &list, db()), 1);
    // The filter G1 finds the message addressed to that group, while the user's own id finds
    // nothing.
    EXPECT_EQ(Store::getUndeliveredAcksToKivoId(QStringLiteral("G1"), 0, 0, &list, db()), 1);
    EXPECT_EQ(messageIds(list), (QList<int>{groupId}));
    EXPECT_EQ(Store::getUndeliveredAcksToKivoId(myId, 0, 0, &list, db()), 0);
    // The group message has no read time and the own one is not a received message, so neither is
    // waiting for an opened status.
    EXPECT_EQ(Store::getUndeliveredOpenedStatus(0, 0, &list, db()), 0);
}

// Follows the choice of the next message to archive as statuses are added. A candidate is dirty,
// comes from the user, and either has no archive status yet or has an unconfirmed one with a
// server that is not being skipped.
TEST_F(MessageWorkListTest, NextMessageToPushToTheArchiveServers)
{
    // The quote in the name checks that the skipped servers, too, reach the statement as values.
    const QString server = QStringLiteral("S'1");
    const auto dirty = [this](const QString& from) {
        ChatMessage m = chat(QStringLiteral("for the archive"), from);
        m.metadata.revisionDirty = true;
        return add(m);
    };
    // 0 means that nothing is waiting; SQLite's automatic ids start at 1, so it cannot be mistaken
    // for a message.
    EXPECT_EQ(Store::getOneUnpushedMessageIdFromUserWhereKivoStorNotIn(myId, {}, db()), 0);

    const int failed = dirty(myId);
    archiveStatus(failed, server, -1);
    EXPECT_EQ(Store::getOneUnpushedMessageIdFromUserWhereKivoStorNotIn(myId, {}, db()), failed);
    EXPECT_EQ(Store::getOneUnpushedMessageIdFromUserWhereKivoStorNotIn(myId, {server}, db()), 0)
        << "its only server is skipped for now";

    // None of these may be chosen while S'1 is skipped: the failed and the confirmed message have
    // a status with that server alone, the next is from someone else, and the last is not dirty.
    const int confirmed = dirty(myId);
    archiveStatus(confirmed, server, 1);
    dirty(QStringLiteral("B2"));
    add(chat(QStringLiteral("not dirty"), myId));
    EXPECT_EQ(Store::getOneUnpushedMessageIdFromUserWhereKivoStorNotIn(myId, {server}, db()), 0);

    // A message without a status row has to be found even though a server is skipped. Reading
    // through the status rows alone would leave new messages out for good.
    const int fresh = dirty(myId);
    EXPECT_EQ(Store::getOneUnpushedMessageIdFromUserWhereKivoStorNotIn(myId, {server}, db()), fresh)
        << "no archive status yet";
    archiveStatus(fresh, server, 1);
    // Status 0 counts as unconfirmed, like the -1 above, so S2 makes the message a candidate again
    // although S'1 has confirmed it.
    archiveStatus(fresh, QStringLiteral("S2"), 0);
    EXPECT_EQ(Store::getOneUnpushedMessageIdFromUserWhereKivoStorNotIn(myId, {server}, db()), fresh)
        << "another server has not confirmed";
    // With S2 skipped as well, no server is left that could take the message now, although it is
    // still dirty.
    EXPECT_EQ(
        Store::getOneUnpushedMessageIdFromUserWhereKivoStorNotIn(myId, {server, QStringLiteral("S2")}, db()),
        0);
}

} // namespace
