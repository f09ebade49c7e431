// Invitations and quick messages through the test service, kept in the
// signed-in user's database.
#include "SignedInWebTest.h"

#include "KeyForms.h"
#include "TestKeys.h"

#include "dao/InvitationDao.h"
#include "dao/KivoUserDao.h"
#include "dao/QuickMessageDao.h"

namespace kivo::test {
namespace {

// Prepares rows in the local database and matching records on the test service, has the client
// call the service, and then checks the outcome it reports, the rows left in the database and the
// requests that arrived against each other. A change is to be reported as done only if it could be
// stored, and if the store refuses it, nothing of it may remain. To provoke that, tests create an
// SQL trigger that aborts one kind of write. Signal logs are set up before the call they watch.
class InvitationsTest : public SignedInWebTest
{
protected:
    void storeUser(const QString& kivoId, const QString& email)
    {
        KivoUser user;
        user.kivoId = kivoId;
        user.email = email;
        user.firstName = QStringLiteral("Stored");
        // Active to begin with, so a contact that a denied invitation marks as Deleted can be told
        // apart.
        user.accountStatus = KivoUser::Active;
        ASSERT_TRUE(KivoUserDao::insert(user, db()));
    }

    // Writes the invitation on both sides under one uuid: as a pending row here and as a record
    // from u100 on the service, which would otherwise refuse an action on it. The contact's user
    // is stored by the caller first.
    void storeInvitation(const QString& uuid, const QString& kivoId)
    {
        Invitation invitation;
        invitation.uuid = uuid;
        invitation.url = QStringLiteral("https://invite.example.test/") + uuid;
        invitation.invitedAt = QDateTime::currentDateTime();
        invitation.status = Invitation::SentPending;
        invitation.contact.kivoId = kivoId;
        ASSERT_TRUE(InvitationDao::insert(invitation, db()));
        service.withState([uuid, kivoId](ServiceState& state) {
            state.chats.invitations.insert(uuid, TestInvitation{uuid, QStringLiteral("u100"), kivoId, {}});
        });
    }

    // A null uuid stands for a message that did not come from the server; a refresh has to keep
    // such a row.
    void storeQuickMessage(const QString& uuid, const QString& text)
    {
        core::connect::QuickMessage message;
        message.uuid = uuid;
        message.message = text;
        ASSERT_GT(BaseDao<core::connect::QuickMessage>::insert(message, db()), 0);
    }

    QStringList quickMessageTexts()
    {
        QStringList texts;
        QSqlQuery query(db());
        // Gives one text per row, such as mine:0:null. In SQL a NULL joined with || makes the
        // whole text NULL, so a missing uuid is spelled out, and sorting by message fixes the
        // order for comparing.
        query.exec(QStringLiteral("SELECT message || ':' || display_order || ':' || IFNULL(uuid, 'null') "
                                  "FROM quick_message ORDER BY message"));
        while (query.next())
            texts << query.value(0).toString();
        return texts;
    }

    WebOutcome fetchQuickMessages()
    {
        WebOutcome outcome;
        client->getQuickMessages(recordInto(outcome), nullptr);
        // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value.
        EXPECT_TRUE(waitFor([&] { return outcome.calls > 0; }));
        return outcome;
    }
};

// Bob is active at once and needs no invitation row; Carol is new, so a row and a pending user
// stay. Both cases signal a status change, but only Bob's asks for contact details.
TEST_F(InvitationsTest, ACreatedInvitationIsKeptOnlyWhileThePersonIsNoContactYet)
{
    storeUser(QStringLiteral("u101"), QStringLiteral("bob@example.test"));
    service.withState([](ServiceState& state) {
        state.userById(QStringLiteral("u101"))->publicKey = QString::fromStdString(publicKeySpki(Rsa2048Pem));
    });
    struct Case
    {
        const char* name;
        KivoUser invitee;
        QString connectionState;
        int invitationRows;
        KivoUser::AccountStatus storedStatus;
        int contactInfoRequests;
    };
    KivoUser bob;
    bob.email = QStringLiteral("bob@example.test");
    KivoUser carol;
    carol.email = QStringLiteral("carol@example.test");
    carol.firstName = QStringLiteral("Carol");
    carol.mobile = QStringLiteral("+15550100");
    const Case cases[] = {
        {"a contact already", bob, QStringLiteral("active"), 0, KivoUser::Active, 1},
        {"a new person", carol, QStringLiteral("pending"), 1, KivoUser::Pending, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The logs are made anew in each round, so their counts start from 0 and index 0 below is
        // this round's signal.
        SignalLog created(client.get(), &WebClient::invitationCreated);
        SignalLog changed(client.get(), &WebClient::invitationStatusChanged);
        SignalLog contactInfo(client.get(), &WebClient::contactInfoWanted);
        const int sequence = client->createInvitation(c.invitee);
        ASSERT_TRUE(waitFor([&] { return created.count() == 1; }))
            << capturedLines().join("\n").toStdString();
        EXPECT_EQ(created.at(0).at(0).toInt(), sequence);
        EXPECT_EQ(created.at(0).at(2).toString(), c.connectionState);
        const KivoUser user = created.at(0).at(1).value<KivoUser>();
        ASSERT_EQ(changed.count(), 1);
        const QString uuid = changed.at(0).at(0).toString();
        EXPECT_EQ(InvitationDao::selectBy(InvitationDao::Uuid, uuid, db()).size(), c.invitationRows);
        EXPECT_EQ(KivoUserDao::selectOneBy(KivoUserDao::KivoId, user.kivoId, db()).accountStatus,
                  c.storedStatus);
        ASSERT_EQ(contactInfo.count(), c.contactInfoRequests);
        if (c.contactInfoRequests) {
            EXPECT_EQ(contactInfo.at(0), (QVariantList{user.kivoId, QStringLiteral("create_invitation")}));
        }
    }
    // Only Carol's row is left after both rounds, so the first row is hers; if there were none,
    // value(0) would give an empty invitation and the check of the name would fail.
    const Invitation pending = InvitationDao::selectAll(db()).value(0);
    EXPECT_EQ(pending.status, Invitation::SentPending);
    EXPECT_EQ(pending.contact.firstName, QStringLiteral("Carol"));
    const KivoUser stored =
        KivoUserDao::selectOneBy(KivoUserDao::Email, QStringLiteral("carol@example.test"), db());
    EXPECT_EQ(stored.mobile, QStringLiteral("+15550100"));
    EXPECT_TRUE(stored.lastUpdateReason.endsWith(QStringLiteral("/services/create_invitation")));
}

TEST_F(InvitationsTest, AnInvitationWithoutAddressFailsWithTheServersText)
{
    SignalLog failed(client.get(), &WebClient::invitationCreationFailed);
    KivoUser nobody;
    nobody.firstName = QStringLiteral("Nobody");
    const int sequence = client->createInvitation(nobody);
    ASSERT_TRUE(waitFor([&] { return failed.count() == 1; }));
    EXPECT_EQ(failed.at(0).at(0).toInt(), sequence);
    EXPECT_FALSE(failed.at(0).at(2).toString().isEmpty());
    // The first name alone does not go out: without an address the details are sent as an empty
    // map, and the refusal comes from the server.
    EXPECT_EQ(service.requests(QStringLiteral("create_invitation")).value(0).data.value("recipient_details"),
              QVariant(QVariantMap()));
    EXPECT_TRUE(InvitationDao::selectAll(db()).isEmpty());
}

// Each round gets its own contact and invitation: u90 with inv-0, u91 with inv-1 and so on. All
// actions but remind end the invitation and remove its row, and deny also marks the contact as
// Deleted.
TEST_F(InvitationsTest, ActionsChangeTheStoredInvitationAndItsContact)
{
    struct Case
    {
        QString action;
        int requests;
        int rowsAfter;
        KivoUser::AccountStatus contactStatus;
    };
    const Case cases[] = {
        // Off this client's list at once, and the server told as of every action.
        {QStringLiteral("clear"), 1, 0, KivoUser::Active},
        {QStringLiteral("accept"), 1, 0, KivoUser::Active},
        {QStringLiteral("cancel"), 1, 0, KivoUser::Active},
        {QStringLiteral("deny"), 1, 0, KivoUser::Deleted},
        {QStringLiteral("remind"), 1, 1, KivoUser::Active},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action.toStdString());
        const QString kivoId = QStringLiteral("u9%1").arg(index);
        const QString uuid = QStringLiteral("inv-%1").arg(index++);
        storeUser(kivoId, kivoId + QStringLiteral("@example.test"));
        storeInvitation(uuid, kivoId);
        SignalLog changed(client.get(), &WebClient::invitationStatusChanged);
        const int before = service.requestCount(QStringLiteral("invitation_action"));
        client->invitationAction(uuid, c.action);
        ASSERT_TRUE(waitUntilIdle());
        EXPECT_EQ(service.requestCount(QStringLiteral("invitation_action")) - before, c.requests);
        EXPECT_EQ(InvitationDao::selectBy(InvitationDao::Uuid, uuid, db()).size(), c.rowsAfter);
        // The change is signalled just when the row goes: accept gives 1 - 0 = 1, remind gives 1 -
        // 1 = 0.
        EXPECT_EQ(changed.count(), 1 - c.rowsAfter);
        const KivoUser contact = KivoUserDao::selectOneBy(KivoUserDao::KivoId, kivoId, db());
        EXPECT_EQ(contact.accountStatus, c.contactStatus);
        if (c.contactStatus == KivoUser::Deleted) {
            EXPECT_TRUE(contact.lastUpdateReason.endsWith(
                QStringLiteral("/services/invitation_action action: deny")));
        }
    }
}

// Every action ends in one outcome: empty when the server took it, the
// server's text when it refused, and a refused action leaves the row alone.
TEST_F(InvitationsTest, EveryActionEndsInAnOutcomeAndARefusalKeepsTheRow)
{
    storeUser(QStringLiteral("u95"), QStringLiteral("u95@example.test"));
    storeInvitation(QStringLiteral("inv-taken"), QStringLiteral("u95"));
    // Stored by hand and not through storeInvitation(), so the service has no record of this uuid
    // and refuses the action.
    Invitation unknown;
    unknown.uuid = QStringLiteral("inv-unknown-to-the-service");
    unknown.invitedAt = QDateTime::currentDateTime();
    unknown.status = Invitation::ReceivedPending;
    unknown.contact.kivoId = QStringLiteral("u95");
    ASSERT_TRUE(InvitationDao::insert(unknown, db()));

    SignalLog finished(client.get(), &WebClient::invitationActionFinished);
    client->invitationAction(QStringLiteral("inv-taken"), QStringLiteral("remind"));
    client->invitationAction(unknown.uuid, QStringLiteral("deny"));
    ASSERT_TRUE(waitUntilIdle());
    ASSERT_EQ(finished.count(), 2);
    // Keyed by uuid because two actions are under way at once and their answers may come in either
    // order.
    QMap<QString, QVariantList> byUuid;
    for (int i = 0; i < finished.count(); ++i)
        byUuid.insert(finished.at(i).value(0).toString(), finished.at(i));
    EXPECT_EQ(byUuid.value(QStringLiteral("inv-taken")).value(1).toString(), QStringLiteral("remind"));
    EXPECT_TRUE(byUuid.value(QStringLiteral("inv-taken")).value(2).toString().isEmpty());
    EXPECT_EQ(byUuid.value(unknown.uuid).value(1).toString(), QStringLiteral("deny"));
    EXPECT_TRUE(byUuid.value(unknown.uuid).value(2).toString().contains(unknown.uuid));
    EXPECT_EQ(InvitationDao::selectBy(InvitationDao::Uuid, unknown.uuid, db()).size(), 1);
    // A deny that went through would have made this contact Deleted, so Active shows that the
    // refusal left it alone.
    EXPECT_EQ(KivoUserDao::selectOneBy(KivoUserDao::KivoId, QStringLiteral("u95"), db()).accountStatus,
              KivoUser::Active);

    // A clear takes the row off the list at once and tells the server,
    // whose answer is the outcome: here it knows no such invitation.
    client->invitationAction(unknown.uuid, QStringLiteral("clear"));
    // Checked before any more events are handled: the row has to be gone when the call returns,
    // while the outcome waits for the server's answer.
    EXPECT_TRUE(InvitationDao::selectBy(InvitationDao::Uuid, unknown.uuid, db()).isEmpty());
    EXPECT_EQ(finished.count(), 2);
    ASSERT_TRUE(waitUntilIdle());
    ASSERT_EQ(finished.count(), 3);
    EXPECT_TRUE(finished.at(2).value(2).toString().contains(unknown.uuid));
    EXPECT_EQ(service.requests(QStringLiteral("invitation_action")).last().data.value("action").toString(),
              QStringLiteral("clear"));
}

// A change the server took but the store refused is the caller's failure:
// no success is reported, and nothing of it is half stored.
TEST_F(InvitationsTest, AStoreThatFailsIsReportedAsAFailureAndChangesNothing)
{
    storeUser(QStringLiteral("u96"), QStringLiteral("u96@example.test"));
    struct Case
    {
        const char* name;
        const char* trigger;
        QString action; // empty: create an invitation
    };
    // Each trigger stops a write its action cannot do without: the new row for create, the removal
    // for accept and cancel, the contact's status for deny.
    const Case cases[] = {
        {"create", "BEFORE INSERT ON invitation", QString()},
        {"accept", "BEFORE DELETE ON invitation", QStringLiteral("accept")},
        {"cancel", "BEFORE DELETE ON invitation", QStringLiteral("cancel")},
        {"deny", "BEFORE UPDATE ON kivo_user", QStringLiteral("deny")},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString uuid = QStringLiteral("inv-store-%1").arg(index++);
        if (!c.action.isEmpty())
            storeInvitation(uuid, QStringLiteral("u96"));
        // Created after the round's invitation is stored, so it meets only the client's writes,
        // and dropped at the end of the round because the next one uses the same name.
        sql(QStringLiteral("CREATE TRIGGER refuse_store %1 BEGIN SELECT RAISE(ABORT, 'disk full'); END")
                .arg(QLatin1String(c.trigger)));
        SignalLog created(client.get(), &WebClient::invitationCreated);
        SignalLog failed(client.get(), &WebClient::invitationCreationFailed);
        SignalLog finished(client.get(), &WebClient::invitationActionFinished);
        SignalLog changed(client.get(), &WebClient::invitationStatusChanged);
        if (c.action.isEmpty()) {
            KivoUser dora;
            dora.email = QStringLiteral("dora@example.test");
            client->createInvitation(dora);
            // Waits for either signal, so a wrong success is seen at once by the next check and
            // does not show up as a timeout.
            ASSERT_TRUE(waitFor([&] { return failed.count() + created.count() > 0; }));
            EXPECT_EQ(created.count(), 0);
            ASSERT_EQ(failed.count(), 1);
            EXPECT_FALSE(failed.at(0).at(2).toString().isEmpty());
            EXPECT_TRUE(KivoUserDao::selectOneBy(KivoUserDao::Email, dora.email, db()).kivoId.isEmpty())
                << "the new user goes back with the invitation";
        } else {
            client->invitationAction(uuid, c.action);
            ASSERT_TRUE(waitFor([&] { return finished.count() > 0; }));
            EXPECT_FALSE(finished.at(0).at(2).toString().isEmpty());
            // For deny the trigger guards the user table alone, so the row still being here shows
            // that removing the invitation and marking the contact stand or fall together.
            EXPECT_EQ(InvitationDao::selectBy(InvitationDao::Uuid, uuid, db()).size(), 1);
            EXPECT_EQ(KivoUserDao::selectOneBy(KivoUserDao::KivoId, QStringLiteral("u96"), db()).accountStatus,
                      KivoUser::Active);
        }
        EXPECT_EQ(changed.count(), 0);
        sql(QStringLiteral("DROP TRIGGER refuse_store"));
    }
}

// The row with a uuid is the server's and makes way for q1 and q2; mine has none and stays. q2
// comes without an order, which is stored as 0, giving second:0:q2.
TEST_F(InvitationsTest, FetchedQuickMessagesReplaceOnlyTheServersOwnAndAMissingOrderIsZero)
{
    storeQuickMessage(QStringLiteral("old-uuid"), QStringLiteral("old"));
    storeQuickMessage(QString(), QStringLiteral("mine"));
    service.withState([](ServiceState& state) {
        state.chats.quickMessages[QStringLiteral("u100")] = {
            {QStringLiteral("q1"), QStringLiteral("c"), QStringLiteral("first"), 2},
            {QStringLiteral("q2"), QStringLiteral("c"), QStringLiteral("second"), QVariant()}};
    });
    SignalLog got(client.get(), &WebClient::gotQuickMessages);
    const WebOutcome outcome = fetchQuickMessages();
    EXPECT_TRUE(outcome.error.isSuccess()) << outcome.error.toString().toStdString();
    EXPECT_EQ(got.count(), 1);
    EXPECT_EQ(quickMessageTexts(), (QStringList{QStringLiteral("first:2:q1"), QStringLiteral("mine:0:null"),
                                                QStringLiteral("second:0:q2")}));
}

// A refresh cut short must not leave half a list.
TEST_F(InvitationsTest, AQuickMessageRefreshThatCannotBeStoredChangesNothing)
{
    storeQuickMessage(QStringLiteral("old-uuid"), QStringLiteral("old"));
    service.withState([](ServiceState& state) {
        state.chats.quickMessages[QStringLiteral("u100")] = {
            {QStringLiteral("q1"), QStringLiteral("c"), QStringLiteral("first"), 1},
            {QStringLiteral("q2"), QStringLiteral("c"), QStringLiteral("refused"), 2}};
    });
    // Refuses the second message alone. The first could have been stored and the old one removed
    // by then, so finding just the old row shows that the whole refresh was taken back.
    sql(QStringLiteral(
        "CREATE TRIGGER refuse_quick BEFORE INSERT ON quick_message WHEN NEW.message = 'refused' "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    SignalLog got(client.get(), &WebClient::gotQuickMessages);
    const WebOutcome outcome = fetchQuickMessages();
    // The server did answer, but the callback gets an error since the list could not be kept.
    EXPECT_EQ(outcome.error.status, KivoWebError::LocalStoreFailedStatus);
    EXPECT_EQ(got.count(), 0);
    EXPECT_EQ(quickMessageTexts(), QStringList{QStringLiteral("old:0:old-uuid")});
}

TEST_F(InvitationsTest, AnAddedQuickMessageComesBackWithItsUuidAndAnEmptyAnswerIsAnError)
{
    WebOutcome added;
    client->addQuickMessage(QStringLiteral("c"), QStringLiteral("On my way"), recordInto(added), nullptr);
    ASSERT_TRUE(waitFor([&] { return added.calls > 0; }));
    EXPECT_TRUE(added.error.isSuccess());
    QString serverUuid;
    service.withState([&](ServiceState& state) {
        serverUuid = state.chats.quickMessages.value(QStringLiteral("u100")).value(0).uuid;
    });
    EXPECT_EQ(added.value.toString(), serverUuid);

    client->deleteQuickMessage(serverUuid);
    // deleteQuickMessage() gets no callback here, so the test waits until the request has arrived
    // and the client is idle before it looks at the service's list.
    ASSERT_TRUE(waitFor([&] { return service.requestCount(QStringLiteral("delete_quick_messages")) == 1; }));
    ASSERT_TRUE(waitUntilIdle());
    service.withState([&](ServiceState& state) {
        EXPECT_TRUE(state.chats.quickMessages.value(QStringLiteral("u100")).isEmpty());
    });

    // Replaces the operation with one that reports success but returns no message. There is then
    // no uuid to hand back, so the client has to turn this into an error with an empty value.
    service.addOperation(QStringLiteral("add_quick_messages"), [](OperationContext&) {
        return OperationReply::success({{QStringLiteral("quick_messages"), QVariantList()}});
    });
    WebOutcome empty;
    client->addQuickMessage(QStringLiteral("c"), QStringLiteral("Lost"), recordInto(empty), nullptr);
    ASSERT_TRUE(waitFor([&] { return empty.calls > 0; }));
    EXPECT_TRUE(empty.error.isError());
    EXPECT_EQ(empty.value.toString(), QString());
}

} // namespace
} // namespace kivo::test
