/*
 * Tests the store of encrypted messages that wait for their recipient: writing and reading them
 * whole, the byte format of their extra headers, order and limit per recipient, deletion by age,
 * and survival of a reopened database. The tests park messages through one helper and read them
 * back by recipient or by row id. Times count to the second throughout, and row ids stand for the
 * order of parking.
 */
#include "dao/EncryptedSipMessageDao.h"

#include "DaoTest.h"

#include <algorithm>

using namespace kivo::test;

namespace {

class EncryptedSipMessageDaoTest : public DaoTest
{
protected:
    // Sender, body and MIME type are fixed, so a test varies just what it checks: the recipient,
    // the time and the headers. The id is left alone, since the stored row supplies it.
    static EncryptedSipMessage parked(const char* to, const QDateTime& time, QVariantMap headers = {})
    {
        EncryptedSipMessage message;
        message.from = QStringLiteral("sip:A1@kivo.example");
        message.to = QString::fromUtf8(to);
        message.body = QStringLiteral("QmFzZTY0IGJvZHk=");
        message.timestamp = time;
        message.mime = QStringLiteral("application/octet-stream");
        message.extraHeaders = headers;
        return message;
    }

    // Keeps the ids in the order the query returned them, without sorting, so that callers can
    // check that order. A limit of 0 means no limit.
    QList<int> idsTo(const char* to, int limit = 0)
    {
        QList<int> ids;
        for (const EncryptedSipMessage& m :
             EncryptedSipMessageDao::messagesWithToKivoId(QString::fromUtf8(to), limit, db()))
            ids << m.id;
        return ids;
    }

    // A local time on a whole second, so it equals its stored form exactly, and toUTC() gives
    // another notation of the same instant.
    const QDateTime noon = QDateTime(QDate(2024, 3, 10), QTime(12, 0, 0));
};

TEST_F(EncryptedSipMessageDaoTest, AParkedMessageIsReadBackWholeToTheSecond)
{
    const QVariantMap headers = {{QStringLiteral("X-priority"), QStringLiteral("urgent")},
                                 {QStringLiteral("X-ack-required"), QStringLiteral("yes")},
                                 {QStringLiteral("X-server-context"), QStringLiteral("ctx \u00e9;'")}};
    // The milliseconds are dropped in storage: 12:00:00.789 must come back as 12:00:00, which is
    // compared with noon below.
    const QDateTime withMilliseconds = noon.addMSecs(789);
    ASSERT_TRUE(EncryptedSipMessageDao::insert(parked("G1", withMilliseconds, headers), db()));
    const QList<EncryptedSipMessage> all =
        EncryptedSipMessageDao::messagesWithToKivoId(QStringLiteral("G1"), 0, db());
    ASSERT_EQ(all.size(), 1);
    const EncryptedSipMessage read = EncryptedSipMessageDao::messageWithId(all.first().id, db());
    EXPECT_GT(read.id, 0);
    EXPECT_EQ(read.from, QStringLiteral("sip:A1@kivo.example"));
    EXPECT_EQ(read.to, QStringLiteral("G1"));
    EXPECT_EQ(read.body, QStringLiteral("QmFzZTY0IGJvZHk="));
    EXPECT_EQ(read.mime, QStringLiteral("application/octet-stream"));
    EXPECT_EQ(read.timestamp, noon);
    EXPECT_EQ(read.extraHeaders, headers);

    // Ids of real rows are above 0, so an id of 0 in the returned message means that no row was
    // found.
    EXPECT_EQ(EncryptedSipMessageDao::messageWithId(read.id + 1, db()).id, 0);
}

TEST_F(EncryptedSipMessageDaoTest, HeadersAreStoredInAFixedStreamFormat)
{
    // An empty map is a zero count.
    EXPECT_EQ(EncryptedSipMessageDao::headersToBlob({}), QByteArray(4, '\0'));
    // Count, key as UTF-16 with its byte length, value as type 10 (QString),
    // a not-null flag and the text: what the first parked rows hold.
    const QByteArray expected = QByteArray::fromHex("00000001"
                                                    "00000006"
                                                    "0058002d0061"
                                                    "0000000a"
                                                    "00"
                                                    "00000002"
                                                    "0062");
    EXPECT_EQ(EncryptedSipMessageDao::headersToBlob({{QStringLiteral("X-a"), QStringLiteral("b")}}),
              expected);
    // The reader must accept the same bytes the writer made, otherwise rows already stored would
    // lose their headers.
    EXPECT_EQ(EncryptedSipMessageDao::headersFromBlob(expected),
              (QVariantMap{{QStringLiteral("X-a"), QStringLiteral("b")}}));

    // Damaged input gives an empty map, never a part of one: no bytes, too few for the count, the
    // last byte cut off, and a count with no entries behind it.
    for (const QByteArray& bad : {QByteArray(), QByteArray("\x00\x00", 2), expected.left(expected.size() - 1),
                                  QByteArray::fromHex("00000005")}) {
        SCOPED_TRACE(bad.toHex().toStdString());
        EXPECT_TRUE(EncryptedSipMessageDao::headersFromBlob(bad).isEmpty());
    }

    // A message without headers is stored as a zero count rather than NULL, but a NULL in the
    // column must read as no headers too.
    ASSERT_TRUE(EncryptedSipMessageDao::insert(parked("G1", noon), db()));
    EXPECT_EQ(value(QStringLiteral("SELECT hex(extra_headers) FROM encrypted_sip_message")),
              QStringLiteral("00000000"));
    sql(QStringLiteral("UPDATE encrypted_sip_message SET extra_headers = NULL"));
    EXPECT_TRUE(EncryptedSipMessageDao::messagesWithToKivoId(QStringLiteral("G1"), 0, db())
                    .first()
                    .extraHeaders.isEmpty());
}

TEST_F(EncryptedSipMessageDaoTest, ARecipientsMessagesComeInParkingOrderUpToTheLimit)
{
    // The times run backwards, 12:00:00, 11:59:59, 11:59:58, while the ids grow. Ascending ids
    // below therefore show that messages come in the order they were parked, not by their
    // timestamp.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(EncryptedSipMessageDao::insert(parked("G1", noon.addSecs(-i)), db()));
    ASSERT_TRUE(EncryptedSipMessageDao::insert(parked("M1", noon), db()));
    ASSERT_TRUE(EncryptedSipMessageDao::insert(parked("G1", noon), db()));

    const QList<int> all = idsTo("G1");
    ASSERT_EQ(all.size(), 4);
    EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));
    // A negative limit works like 0 and returns all four, while 2 returns the two parked first.
    EXPECT_EQ(idsTo("G1", -5), all);
    EXPECT_EQ(idsTo("G1", 2), all.mid(0, 2));
    // Recipients compare with case, so "g1" does not get the messages for "G1".
    EXPECT_EQ(idsTo("g1"), QList<int>());
    EXPECT_EQ(EncryptedSipMessageDao::allToKivoIds(db()),
              (QSet<QString>{QStringLiteral("G1"), QStringLiteral("M1")}));

    // delete_ removes one row by its id, taking four messages to three; deleteWithToKivoId then
    // clears the recipient and must leave the one for "M1".
    EXPECT_TRUE(EncryptedSipMessageDao::delete_(all.at(1), db()));
    EXPECT_EQ(idsTo("G1").size(), 3);
    EXPECT_TRUE(EncryptedSipMessageDao::deleteWithToKivoId(QStringLiteral("G1"), db()));
    EXPECT_TRUE(idsTo("G1").isEmpty());
    EXPECT_EQ(idsTo("M1").size(), 1);
}

TEST_F(EncryptedSipMessageDaoTest, TheCutOffDeletesExactlyTheOlderMessagesToTheSecond)
{
    // The times lie on both sides of the cut-off, on the same day and on the day before, so
    // comparing dates alone or including the cut-off itself would give a wrong count.
    const QDateTime times[] = {
        noon.addDays(-1),    // the day before
        noon.addSecs(-3600), // the same day, earlier
        noon.addSecs(-1),    // one second earlier
        noon,                // the cut-off itself
        noon.addSecs(1),     // one second later
        noon.addSecs(3600),  // the same day, later
    };
    for (const QDateTime& time : times)
        ASSERT_TRUE(EncryptedSipMessageDao::insert(parked("G1", time), db()));

    // A cut-off with milliseconds still compares to the second.
    EXPECT_EQ(EncryptedSipMessageDao::deleteOlderThen(noon.addMSecs(500), db()), 3);
    // Checks which messages are left, since a count of 3 alone would not show that the right three
    // went.
    QList<QDateTime> left;
    for (const EncryptedSipMessage& m :
         EncryptedSipMessageDao::messagesWithToKivoId(QStringLiteral("G1"), 0, db()))
        left << m.timestamp;
    EXPECT_EQ(left, (QList<QDateTime>{noon, noon.addSecs(1), noon.addSecs(3600)}));

    // Only strictly older messages go, so the one at exactly noon survives a second call.
    EXPECT_EQ(EncryptedSipMessageDao::deleteOlderThen(noon, db()), 0);
    // The same instant in UTC is the same cut-off.
    EXPECT_EQ(EncryptedSipMessageDao::deleteOlderThen(noon.addSecs(2).toUTC(), db()), 2);
    // An invalid time is answered with -1, distinct from 0 for nothing to delete, and the last row
    // stays.
    EXPECT_EQ(EncryptedSipMessageDao::deleteOlderThen(QDateTime(), db()), -1);
    EXPECT_EQ(rows(QStringLiteral("encrypted_sip_message")), 1);
}

TEST_F(EncryptedSipMessageDaoTest, ParkedMessagesOutliveARestart)
{
    const QVariantMap headers = {{QStringLiteral("X-redirect"), QStringLiteral("B2")}};
    ASSERT_TRUE(EncryptedSipMessageDao::insert(parked("G1", noon, headers), db()));
    // The fixture's database and the default instance are both released before the same path is
    // configured again, so the rows below must come from the file.
    m_database.reset();
    KxDatabase::deleteDefaultInstance();

    Database& reopened = configure(path());
    QString error;
    ASSERT_TRUE(reopened.open(&error)) << error.toStdString();
    const QList<EncryptedSipMessage> kept =
        EncryptedSipMessageDao::messagesWithToKivoId(QStringLiteral("G1"), 0, reopened.database());
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(kept.first().timestamp, noon);
    EXPECT_EQ(kept.first().extraHeaders, headers);
}

} // namespace
