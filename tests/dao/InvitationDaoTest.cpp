/*
 * Tests how invitations are stored, found, counted and removed, using samples shaped like the
 * service's replies and notices as well as small ones made in place. Sent and received invitations
 * share one table and are told apart by their status number. The uuid is the key for updates and
 * removals, yet the table accepts it twice, so the tests separate the call that keeps one row per
 * uuid from the one that adds a row each time. Failures and refused lookups are checked by what
 * they return and by the rows left behind.
 */
#include "dao/InvitationDao.h"

#include "DaoTest.h"

#include <QTimeZone>

using namespace kivo::test;

namespace {

class InvitationDaoTest : public DaoTest
{
protected:
    // The invitations the client stores from the service: sent ones from the
    // create_invitation replies with the invitee's details, received ones
    // from the invitation-request notices.
    static QList<Invitation> serviceInvitations()
    {
        // Holds two lists of different shape, the replies to sent invitations and the notices of
        // received ones; both are turned into the same type, the sent ones first.
        const QVariantMap fixtures = fixture("invitations");
        // The service's clock is UTC; stored and read back, it is the same instant.
        const QDateTime invitedAt(QDate(2024, 3, 1), QTime(9, 15, 42), Qt::UTC);
        QList<Invitation> invitations;
        for (const QVariant& entry : fixtures.value(QStringLiteral("create_invitation")).toList()) {
            const QVariantMap invitee = entry.toMap().value(QStringLiteral("invitee")).toMap();
            // The payload sits three levels deep in the reply. A missing level yields an empty
            // map, so the fields would come out empty rather than stop the run.
            const QVariantMap data = entry.toMap()
                                         .value(QStringLiteral("reply"))
                                         .toMap()
                                         .value(QStringLiteral("Message"))
                                         .toMap()
                                         .value(QStringLiteral("Data"))
                                         .toMap();
            Invitation invitation;
            invitation.uuid = data.value(QStringLiteral("invitation_guid")).toString();
            invitation.url = data.value(QStringLiteral("invitation_url")).toString();
            // Only "active" means accepted; any other state, or none, is taken as pending.
            invitation.status =
                data.value(QStringLiteral("connection_state")).toString() == QLatin1String("active")
                    ? Invitation::SentAccepted
                    : Invitation::SentPending;
            invitation.invitedAt = invitedAt;
            // The id is known only from the reply, whereas the name and the contact details come
            // from the invitee part of the same entry.
            invitation.contact.kivoId = data.value(QStringLiteral("receiver_kivo_id")).toString();
            invitation.contact.firstName = invitee.value(QStringLiteral("first_name")).toString();
            invitation.contact.lastName = invitee.value(QStringLiteral("last_name")).toString();
            invitation.contact.email = invitee.value(QStringLiteral("email")).toString();
            invitation.contact.mobile = invitee.value(QStringLiteral("mobile")).toString();
            invitations.append(invitation);
        }
        for (const QVariant& entry : fixtures.value(QStringLiteral("invitation_request")).toList()) {
            const QVariantMap notice = entry.toMap();
            Invitation invitation;
            invitation.uuid = notice.value(QStringLiteral("invitation_guid")).toString();
            invitation.url = notice.value(QStringLiteral("invitation_url")).toString();
            invitation.status = Invitation::ReceivedPending;
            // The number of invitations collected so far is added as seconds, so received ones get
            // distinct times: after two sent ones the first is at 09:15:44 UTC and the next at
            // 09:15:45.
            invitation.invitedAt = invitedAt.addSecs(invitations.size());
            invitation.contact.firstName = notice.value(QStringLiteral("first_name")).toString();
            invitation.contact.lastName = notice.value(QStringLiteral("last_name")).toString();
            invitation.contact.email = notice.value(QStringLiteral("email")).toString();
            invitation.contact.kivoId = notice.value(QStringLiteral("kivo_id")).toString();
            invitation.contact.avatarUrl = notice.value(QStringLiteral("avatar")).toString();
            invitations.append(invitation);
        }
        return invitations;
    }

    static Invitation invitation(const QString& uuid, Invitation::Status status)
    {
        Invitation invitation;
        invitation.uuid = uuid;
        invitation.status = status;
        invitation.contact.email = uuid + QStringLiteral("@x.org");
        return invitation;
    }

    // Compares field by field with EXPECT, so a failure lists all differing fields, and the uuid
    // tells which of the invitations in a loop it was.
    static void expectSame(const Invitation& actual, const Invitation& expected)
    {
        const std::string uuid = expected.uuid.toStdString();
        EXPECT_EQ(actual.uuid, expected.uuid) << uuid;
        EXPECT_EQ(actual.url, expected.url) << uuid;
        EXPECT_EQ(actual.invitedAt, expected.invitedAt) << uuid;
        EXPECT_EQ(actual.status, expected.status) << uuid;
        EXPECT_EQ(actual.contact.firstName, expected.contact.firstName) << uuid;
        EXPECT_EQ(actual.contact.lastName, expected.contact.lastName) << uuid;
        EXPECT_EQ(actual.contact.email, expected.contact.email) << uuid;
        EXPECT_EQ(actual.contact.mobile, expected.contact.mobile) << uuid;
        EXPECT_EQ(actual.contact.kivoId, expected.contact.kivoId) << uuid;
        EXPECT_EQ(actual.contact.avatarUrl, expected.contact.avatarUrl) << uuid;
    }

    // Sorted, so that comparisons do not depend on the order in which the rows are returned.
    static QStringList uuids(const QList<Invitation>& invitations)
    {
        QStringList found;
        for (const Invitation& invitation : invitations)
            found << invitation.uuid;
        found.sort();
        return found;
    }
};

TEST_F(InvitationDaoTest, ServiceInvitationsRoundTripAndAreFoundByEachLookupColumn)
{
    const QList<Invitation> invitations = serviceInvitations();
    // Guards the loops below, which would pass without checking a thing if the fixture were empty.
    ASSERT_EQ(invitations.size(), 4);
    for (const Invitation& invitation : invitations)
        ASSERT_TRUE(InvitationDao::insertOrUpdate(invitation, db())) << invitation.uuid.toStdString();

    EXPECT_EQ(InvitationDao::selectAll(db()).size(), 4);
    for (const Invitation& expected : invitations) {
        // A lookup must return this very invitation, so the samples need different values in each
        // column they are searched by.
        expectSame(InvitationDao::selectOneBy(InvitationDao::Uuid, expected.uuid, db()), expected);
        // Has no check for an empty value, unlike the two below, so each sample must carry an id.
        expectSame(InvitationDao::selectOneBy(InvitationDao::KivoId, expected.contact.kivoId, db()),
                   expected);
        if (!expected.contact.email.isEmpty())
            expectSame(InvitationDao::selectOneBy(InvitationDao::Email, expected.contact.email, db()),
                       expected);
        if (!expected.contact.mobile.isEmpty())
            expectSame(InvitationDao::selectOneBy(InvitationDao::Mobile, expected.contact.mobile, db()),
                       expected);
    }
    // The invitee without an e-mail address or a mobile number is not found
    // by an empty one, nor is any other.
    EXPECT_TRUE(InvitationDao::selectOneBy(InvitationDao::Email, QString(), db()).uuid.isEmpty());
    // The null string above and the empty one here must both match nothing, although there are
    // rows without these details.
    EXPECT_TRUE(InvitationDao::selectBy(InvitationDao::Mobile, QStringLiteral(""), db()).isEmpty());
    EXPECT_TRUE(
        InvitationDao::selectOneBy(InvitationDao::Uuid, QStringLiteral("unknown"), db()).uuid.isEmpty());
    EXPECT_EQ(InvitationDao::sentCount(db()), 2);
    EXPECT_EQ(InvitationDao::receivedCount(db()), 2);
    // Reads the column directly, because a round trip would succeed with any format that writer
    // and reader share. The UTC time of the sample must appear as the local clock reading, without
    // milliseconds or zone.
    EXPECT_EQ(
        value(QStringLiteral("SELECT invated_at FROM invitation WHERE uuid = ?"), {invitations[0].uuid}),
        invitations[0].invitedAt.toLocalTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")))
        << "stored as local time text";
}

TEST_F(InvitationDaoTest, InsertOrUpdateKeepsOneRowPerUuid)
{
    Invitation sent = invitation(QStringLiteral("inv-1"), Invitation::SentPending);
    ASSERT_TRUE(InvitationDao::insertOrUpdate(sent, db()));
    // Changes the status and a contact field under the same uuid, so the second call must rewrite
    // the existing row instead of adding one.
    sent.status = Invitation::SentAccepted;
    sent.contact.firstName = QStringLiteral("Now known");
    ASSERT_TRUE(InvitationDao::insertOrUpdate(sent, db()));
    EXPECT_EQ(rows(QStringLiteral("invitation")), 1);
    const Invitation stored = InvitationDao::selectOneBy(InvitationDao::Uuid, sent.uuid, db());
    EXPECT_EQ(stored.status, Invitation::SentAccepted);
    EXPECT_EQ(stored.contact.firstName, "Now known");

    // Without a uuid it could never be found, acted on or removed again.
    EXPECT_FALSE(InvitationDao::insertOrUpdate(invitation(QString(), Invitation::SentPending), db()));
    EXPECT_EQ(rows(QStringLiteral("invitation")), 1);
}

TEST_F(InvitationDaoTest, InsertAddsARowPerCallAndTheUuidOperationsReachEveryOne)
{
    // insert does not look for an existing uuid, so two calls leave two rows.
    Invitation received = invitation(QStringLiteral("twice"), Invitation::ReceivedPending);
    ASSERT_TRUE(InvitationDao::insert(received, db()));
    ASSERT_TRUE(InvitationDao::insert(received, db()));
    ASSERT_TRUE(
        InvitationDao::insert(invitation(QStringLiteral("other"), Invitation::ReceivedPending), db()));
    EXPECT_EQ(InvitationDao::selectBy(InvitationDao::Uuid, received.uuid, db()).size(), 2);
    // With several matches selectOneBy still returns one of them instead of failing.
    EXPECT_EQ(InvitationDao::selectOneBy(InvitationDao::Uuid, received.uuid, db()).uuid, received.uuid);

    received.status = Invitation::ReceivedAccepted;
    // The update selects by uuid alone, so both rows must take the new status.
    ASSERT_TRUE(InvitationDao::update(received, db()));
    for (const Invitation& stored : InvitationDao::selectBy(InvitationDao::Uuid, received.uuid, db()))
        EXPECT_EQ(stored.status, Invitation::ReceivedAccepted);

    ASSERT_TRUE(InvitationDao::removeByUuid(received.uuid, db()));
    EXPECT_TRUE(InvitationDao::selectBy(InvitationDao::Uuid, received.uuid, db()).isEmpty());
    EXPECT_EQ(rows(QStringLiteral("invitation")), 1);
    // Success means that the statement ran, not that a row changed; callers cannot use the result
    // to learn whether the invitation existed.
    EXPECT_TRUE(InvitationDao::update(received, db())) << "no row is no failure";
    EXPECT_TRUE(InvitationDao::removeByUuid(received.uuid, db()));
}

TEST_F(InvitationDaoTest, TheAvatarColumnAndLargerSelectorsAreRefusedWithoutAStatement)
{
    // Stores a row whose avatar matches the value used below, so a lookup or removal that did run
    // on that column would find it.
    Invitation withAvatar = invitation(QStringLiteral("a"), Invitation::ReceivedPending);
    withAvatar.contact.avatarUrl = QStringLiteral("https://files.example/a.png");
    ASSERT_TRUE(InvitationDao::insert(withAvatar, db()));
    // Cleared after the insert, so the later check sees only lines logged by the refused calls.
    LogCapture::instance().clear();

    // Created after the insert as well, so its count of 0 covers just the refused calls.
    StatementSpy spy;
    // AvatarUrl is a named column and refused all the same; 10 and -1 come from plain integers and
    // test both ends of the range.
    for (const auto column : {InvitationDao::AvatarUrl, static_cast<InvitationDao::Column>(10),
                              static_cast<InvitationDao::Column>(-1)}) {
        EXPECT_TRUE(InvitationDao::selectOneBy(column, withAvatar.contact.avatarUrl, db()).uuid.isEmpty());
        EXPECT_TRUE(InvitationDao::selectBy(column, withAvatar.contact.avatarUrl, db()).isEmpty());
        // A refusal returns false, unlike a removal by uuid that matches no row, which returns
        // true.
        EXPECT_FALSE(InvitationDao::removeBy(column, withAvatar.contact.avatarUrl, db()));
    }
    EXPECT_EQ(spy.executed(), 0u);
    EXPECT_TRUE(LogCapture::instance().lines().isEmpty());
    EXPECT_EQ(rows(QStringLiteral("invitation")), 1);
}

TEST_F(InvitationDaoTest, RemovingAcceptedSentInvitationsKeepsEveryOtherStatus)
{
    // One row for each status, with accepted sent ones twice. The uuids follow the position, so
    // those two are "inv-1" and "inv-2".
    const Invitation::Status statuses[] = {Invitation::SentPending,     Invitation::SentAccepted,
                                           Invitation::SentAccepted,    Invitation::SentRejected,
                                           Invitation::ReceivedPending, Invitation::ReceivedAccepted,
                                           Invitation::ReceivedRejected};
    int n = 0;
    for (const Invitation::Status status : statuses)
        ASSERT_TRUE(InvitationDao::insert(invitation(QStringLiteral("inv-%1").arg(n++), status), db()));
    // The number 2 is how SentAccepted is stored; both rows with it must go, and the five others
    // stay.
    ASSERT_TRUE(InvitationDao::removeBy(InvitationDao::Status, 2, db()));
    EXPECT_EQ(uuids(InvitationDao::selectAll(db())),
              QStringList({QStringLiteral("inv-0"), QStringLiteral("inv-3"), QStringLiteral("inv-4"),
                           QStringLiteral("inv-5"), QStringLiteral("inv-6")}));
}

// Holds the raw status numbers to store and the two counts expected. They are QVariants so that a
// case can include NULL, which the enum cannot express.
struct CountCase
{
    std::vector<QVariant> statuses;
    int sent;
    int received;
};

class InvitationCountTest : public InvitationDaoTest, public ::testing::WithParamInterface<CountCase>
{
};

TEST_P(InvitationCountTest, SentAndReceivedCountsSplitByTheReceivedStatuses)
{
    int n = 0;
    // Written with plain SQL, because the cases need a missing status and numbers that the enum
    // may not name.
    for (const QVariant& status : GetParam().statuses)
        sql(QStringLiteral("INSERT INTO invitation (uuid, status) VALUES (?, ?)"),
            {QStringLiteral("inv-%1").arg(n++), status});
    EXPECT_EQ(InvitationDao::sentCount(db()), GetParam().sent);
    EXPECT_EQ(InvitationDao::receivedCount(db()), GetParam().received);
}

// In the second case 1 and 2 count as sent, 4 and 6 as received, and the NULL is left out, so five
// rows give 2 and 2.
INSTANTIATE_TEST_SUITE_P(Statuses, InvitationCountTest,
                         ::testing::Values(CountCase{{}, 0, 0},
                                           // A row without a status counts in neither number.
                                           CountCase{{1, 2, 4, 6, QVariant(QVariant::Int)}, 2, 2},
                                           CountCase{{5, 5, 5}, 0, 3},
                                           // Any status outside 4 to 6 counts as sent.
                                           CountCase{{0, 3, 7, -1}, 4, 0}));

TEST_F(InvitationDaoTest, AnInvalidTimeReadsBackInvalidAndUpdateKeepsTheColumnsItDoesNotOwn)
{
    // The helper sets no time, so this row is stored without one and must not come back with some
    // default date.
    Invitation undated = invitation(QStringLiteral("undated"), Invitation::SentPending);
    ASSERT_TRUE(InvitationDao::insert(undated, db()));
    EXPECT_FALSE(InvitationDao::selectOneBy(InvitationDao::Uuid, undated.uuid, db()).invitedAt.isValid());

    // These two columns are not part of the fields the update writes. If it replaced the whole
    // row, the values set here would be lost.
    sql(QStringLiteral("UPDATE invitation SET profession = 'Nurse', organization = 'Riverside'"));
    undated.invitedAt = QDateTime(QDate(2023, 12, 31), QTime(23, 59, 59));
    undated.contact.mobile = QStringLiteral("555-0100");
    ASSERT_TRUE(InvitationDao::update(undated, db()));
    const Invitation stored = InvitationDao::selectOneBy(InvitationDao::Uuid, undated.uuid, db());
    EXPECT_EQ(stored.invitedAt, undated.invitedAt);
    EXPECT_EQ(stored.contact.mobile, "555-0100");
    // In SQL a NULL on either side makes the joined text NULL, so this one comparison covers both
    // columns.
    EXPECT_EQ(value(QStringLiteral("SELECT profession || '/' || organization FROM invitation")),
              "Nurse/Riverside");
}

TEST_F(InvitationDaoTest, AClosedConnectionGivesFailuresAndEmptyResults)
{
    ASSERT_TRUE(InvitationDao::insert(invitation(QStringLiteral("kept"), Invitation::SentPending), db()));
    const QString name = QStringLiteral("closedForInvitations");
    {
        // A closed copy is used so that the fixture's own connection stays open to check the row
        // afterwards. The block ends the copy's life before its name is removed.
        QSqlDatabase closed = m_database->clone(name, QString());
        closed.close();
        EXPECT_FALSE(InvitationDao::insertOrUpdate(invitation(QStringLiteral("new"), Invitation::SentPending),
                                                   closed));
        // The same call returns true on an open connection when no row matches, so false here
        // stands for a failed statement.
        EXPECT_FALSE(InvitationDao::removeByUuid(QStringLiteral("kept"), closed));
        // The reading calls report no error: a closed connection looks just like an empty table to
        // their callers.
        EXPECT_TRUE(InvitationDao::selectAll(closed).isEmpty());
        EXPECT_EQ(InvitationDao::sentCount(closed), 0);
    }
    QSqlDatabase::removeDatabase(name);
    // Read through the open connection, this shows that the failed calls neither added "new" nor
    // removed "kept".
    EXPECT_EQ(uuids(InvitationDao::selectAll(db())), QStringList{QStringLiteral("kept")});
}

} // namespace
