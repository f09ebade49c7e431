/*
 * Checks how SIP server records are stored in and read from the sip_server_info table, against a
 * real database connection. The tests build a record from the service's login reply or write bare
 * rows with SQL, pass them through SipServerDao, then read back and count rows. The id decides
 * what storing means: zero adds a row, while the id of an existing row changes that row.
 */
#include "dao/SipServerDao.h"

#include "DaoTest.h"

using namespace kivo::test;

namespace {

class SipServerDaoTest : public DaoTest
{
protected:
    // The SIP server as the login reply names it.
    static SipServerInfo fromService()
    {
        // The reply nests the server under a key with the fixture's own name, so the inner map has
        // to be taken out first.
        const QVariantMap map = fixture("sip_server").value(QStringLiteral("sip_server")).toMap();
        SipServerInfo info;
        info.fqdn = map.value(QStringLiteral("url")).toString();
        info.port = static_cast<quint16>(map.value(QStringLiteral("port")).toInt());
        info.transport = map.value(QStringLiteral("transport")).toString();
        info.multiDevice = map.value(QStringLiteral("multi_device")).toBool();
        return info;
    }
};

TEST_F(SipServerDaoTest, TheServerOfTheServiceIsStoredInOneRowAndUpdatedInPlace)
{
    SipServerInfo info = fromService();
    // With no row stored, selectFirst gives a record with an empty fqdn, which is how a caller can
    // tell that there is no server.
    EXPECT_TRUE(SipServerDao::selectFirst(db()).fqdn.isEmpty());

    // The record still has id 0 here, so this call takes the insert path and the table numbers the
    // row 1.
    EXPECT_TRUE(SipServerDao::insertOrUpdate(info, db()));
    SipServerInfo stored = SipServerDao::selectFirst(db());
    EXPECT_EQ(stored.id, 1);
    EXPECT_EQ(stored.fqdn, "sip.clinic.example");
    EXPECT_EQ(stored.port, 5061);
    EXPECT_EQ(stored.transport, "TLS");
    EXPECT_TRUE(stored.multiDevice);
    EXPECT_EQ(info.id, 0) << "the caller's record is not changed";

    // The caller copies the stored id and stores again.
    info.id = stored.id;
    // The fqdn stays the same while the other three fields change, so the later checks show that
    // they were written to the existing row.
    info.port = 5080;
    info.transport = QStringLiteral("TCP");
    info.multiDevice = false;
    EXPECT_TRUE(SipServerDao::insertOrUpdate(info, db()));
    stored = SipServerDao::selectFirst(db());
    EXPECT_EQ(stored.id, 1);
    EXPECT_EQ(stored.port, 5080);
    EXPECT_EQ(stored.transport, "TCP");
    EXPECT_FALSE(stored.multiDevice);
    EXPECT_EQ(rows(QStringLiteral("sip_server_info")), 1);

    // A record without an id is a new server.
    info.id = 0;
    // The same fqdn is already stored, yet the count goes from 1 to 2: the id alone decides, not
    // the server name.
    EXPECT_TRUE(SipServerDao::insertOrUpdate(info, db()));
    EXPECT_EQ(rows(QStringLiteral("sip_server_info")), 2);
}

TEST_F(SipServerDaoTest, AStoredRowWithoutAServerIsUpdatedNotJoinedByAnother)
{
    // The table numbers this row 1. Its empty fqdn looks like "no server" to a reader of
    // selectFirst, but the row exists and has to be reused.
    sql(QStringLiteral("INSERT INTO sip_server_info (fqdn) VALUES ('')"));
    SipServerInfo info = fromService();
    info.id = 1;
    EXPECT_TRUE(SipServerDao::insertOrUpdate(info, db()));
    EXPECT_EQ(rows(QStringLiteral("sip_server_info")), 1);
    EXPECT_EQ(SipServerDao::selectFirst(db()).fqdn, "sip.clinic.example");
}

TEST_F(SipServerDaoTest, InsertGivesTheNewIdAndSelectorsFindRows)
{
    SipServerInfo info = fromService();
    info.id = 42;
    // The record carries 42, but the table assigns the id and insert returns it, here 1.
    EXPECT_EQ(SipServerDao::insert(info, db()), 1) << "the record's id is not written";
    // The quote in the name would break a statement that pasted values in unescaped.
    info.fqdn = QStringLiteral("sip'2.clinic.example");
    EXPECT_EQ(SipServerDao::insert(info, db()), 2);

    EXPECT_EQ(SipServerDao::selectOneBy(SipServerDao::Fqdn, QStringLiteral("sip'2.clinic.example"), db()).id,
              2);
    EXPECT_EQ(SipServerDao::selectOneBy(SipServerDao::Id, QStringLiteral("1"), db()).fqdn,
              "sip.clinic.example");
    EXPECT_EQ(SipServerDao::selectBy(SipServerDao::Port, QStringLiteral("5061"), db()).size(), 2);
    EXPECT_EQ(SipServerDao::selectBy(SipServerDao::Transport, QStringLiteral("TLS"), db()).size(), 2);
    // Values are compared literally. As a LIKE pattern, sip% would match both rows.
    EXPECT_TRUE(SipServerDao::selectBy(SipServerDao::Fqdn, QStringLiteral("sip%"), db()).isEmpty());
    // An update that matches no row still counts as success, so the result doesn't tell whether
    // anything was changed.
    EXPECT_TRUE(SipServerDao::update(SipServerInfo(), db())) << "no row has id 0";
    EXPECT_EQ(rows(QStringLiteral("sip_server_info")), 2);
}

TEST_F(SipServerDaoTest, MultiDeviceIsAnyNumberButZero)
{
    // The four rows cover a number above one, NULL, zero and one. NULL reads as false, and 2 reads
    // as true.
    sql(QStringLiteral(
        "INSERT INTO sip_server_info (id, fqdn, multi_device) VALUES (1, 'a', 2), (2, 'b', NULL), "
        "(3, 'c', 0), (4, 'd', 1)"));
    const struct
    {
        const char* id;
        bool multiDevice;
    } cases[] = {{"1", true}, {"2", false}, {"3", false}, {"4", true}};
    for (const auto& c : cases)
        EXPECT_EQ(SipServerDao::selectOneBy(SipServerDao::Id, QLatin1String(c.id), db()).multiDevice,
                  c.multiDevice)
            << c.id;
    // Defaults of the table for what a bare row leaves out.
    EXPECT_EQ(SipServerDao::selectOneBy(SipServerDao::Id, QStringLiteral("2"), db()).port, 5061);
    EXPECT_EQ(SipServerDao::selectOneBy(SipServerDao::Id, QStringLiteral("2"), db()).transport, "TLS");
}

TEST_F(SipServerDaoTest, SelectorsOutsideTheColumnsRunNothing)
{
    SipServerDao::insert(fromService(), db());
    // Created after the insert, so that the insert isn't among the statements it counts.
    StatementSpy spy;
    // Neither number is a column of the table. Both selectors must return empty results without
    // running a statement or logging a line.
    for (const int column : {5, -1}) {
        const auto c = static_cast<SipServerDao::Column>(column);
        const SipServerInfo none = SipServerDao::selectOneBy(c, QStringLiteral("1"), db());
        EXPECT_EQ(none.id, 0);
        EXPECT_TRUE(none.fqdn.isEmpty());
        EXPECT_TRUE(SipServerDao::selectBy(c, QStringLiteral("1"), db()).isEmpty());
    }
    EXPECT_EQ(spy.executed(), 0u);
    EXPECT_TRUE(LogCapture::instance().lines().isEmpty());
}

} // namespace
