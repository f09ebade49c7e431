/*
 * Checks how a record's metadata is created, carried through a map, judged valid, marked dirty and
 * given a uuid. The author id is static state of Metadata: setKivoId stores it, and createNew and
 * setRevisionDirty(true) copy it into a record. The fixture therefore sets ME1 before each test
 * and empties it afterwards, so a test may replace the id without affecting the next. The last
 * test does so from a second thread while the main one creates records.
 */
#include "models/Metadata.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QSet>

#include <atomic>
#include <thread>

namespace {

using core::Metadata;

class MetadataTest : public ::testing::Test
{
protected:
    void SetUp() override { Metadata::setKivoId(QStringLiteral("ME1")); }
    void TearDown() override { Metadata::setKivoId(QString()); }
};

TEST_F(MetadataTest, NewRecordMapsToUuidAuthorAndSeqOnly)
{
    const Metadata metadata = Metadata::createNew();
    EXPECT_TRUE(metadata.isValid());
    EXPECT_FALSE(metadata.revisionDirty);
    EXPECT_TRUE(metadata.rev.isEmpty());
    EXPECT_EQ(metadata.version, 0);

    const QVariantMap map = metadata.toMap();
    // QVariantMap keeps its keys sorted, hence the alphabetical list. The empty rev and the
    // version 0 get no key at all.
    EXPECT_EQ(map.keys(), QStringList({"author", "seq", "uuid"}));
    EXPECT_EQ(map.value("uuid").toString(), metadata.uuid);
    EXPECT_EQ(map.value("author").toString(), "ME1");
    EXPECT_EQ(map.value("seq"), QVariant(1));
}

TEST_F(MetadataTest, MapRoundTripKeepsEveryMappedField)
{
    Metadata metadata;
    metadata.uuid = Metadata::generateUuid();
    metadata.rev = QStringLiteral("3-abc");
    metadata.author = QStringLiteral("OTHER");
    metadata.seq = 7;
    metadata.version = 2;
    metadata.revisionDirty = true;

    const Metadata back = Metadata::fromMap(metadata.toMap());
    EXPECT_EQ(back.uuid, metadata.uuid);
    EXPECT_EQ(back.rev, metadata.rev);
    EXPECT_EQ(back.author, metadata.author);
    EXPECT_EQ(back.seq, metadata.seq);
    EXPECT_EQ(back.version, metadata.version);
    // Local only.
    EXPECT_FALSE(back.revisionDirty);
}

TEST_F(MetadataTest, FromMapReadsMissingAndOddNumbersAsZero)
{
    const struct
    {
        QVariant seq;
        int read;
        // A sequence number must be above zero to be valid: -1 is read as it stands, yet the
        // record is not valid, while 5 passes.
        bool valid;
    } cases[] = {
        {QVariant(), 0, false},
        {QVariant(QStringLiteral("x")), 0, false},
        // A text of digits is no number.
        {QVariant(QStringLiteral("4")), 0, false},
        {QVariant(1.5), 0, false},
        {QVariant(4294967296LL), 0, false},
        {QVariant(5), 5, true},
        {QVariant(-1), -1, false},
    };
    for (const auto& c : cases) {
        QVariantMap map;
        map.insert(QStringLiteral("uuid"), QStringLiteral("u"));
        map.insert(QStringLiteral("author"), QStringLiteral("a"));
        // The invalid QVariant of the first row stands for a map without the key.
        if (c.seq.isValid())
            map.insert(QStringLiteral("seq"), c.seq);
        const Metadata metadata = Metadata::fromMap(map);
        EXPECT_EQ(metadata.seq, c.read) << c.seq.toString().toStdString();
        EXPECT_EQ(metadata.isValid(), c.valid) << c.seq.toString().toStdString();
        EXPECT_EQ(metadata.version, 0);
        EXPECT_TRUE(metadata.rev.isEmpty());
    }
}

TEST_F(MetadataTest, ValidityAndEmptiness)
{
    Metadata metadata;
    EXPECT_TRUE(metadata.isEmpty());
    EXPECT_FALSE(metadata.isValid());
    metadata.uuid = QStringLiteral("u");
    metadata.seq = 1;
    EXPECT_FALSE(metadata.isEmpty());
    EXPECT_FALSE(metadata.isValid()); // no author

    // Made before login: no author, so not valid.
    Metadata::setKivoId(QString());
    EXPECT_FALSE(Metadata::createNew().isValid());
}

TEST_F(MetadataTest, DirtyRevisionsBelongToTheSignedInUser)
{
    Metadata metadata;
    metadata.author = QStringLiteral("OTHER");
    // Clearing the flag leaves the author alone; only setting it hands the record to the current
    // id, so OTHER becomes ME1 below.
    metadata.setRevisionDirty(false);
    EXPECT_FALSE(metadata.revisionDirty);
    EXPECT_EQ(metadata.author, "OTHER");

    metadata.setRevisionDirty(true);
    EXPECT_TRUE(metadata.revisionDirty);
    EXPECT_EQ(metadata.author, "ME1");

    // With ME2 as the current id, an author that still reads ME1 shows that clearing does not
    // stamp the record.
    Metadata::setKivoId(QStringLiteral("ME2"));
    metadata.setRevisionDirty(false);
    EXPECT_EQ(metadata.author, "ME1");
}

TEST_F(MetadataTest, GeneratedUuidsHaveTheTextForm)
{
    const QRegularExpression form(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
    QSet<QString> seen;
    for (int i = 0; i < 1000; ++i) {
        const QString uuid = Metadata::generateUuid();
        // Stops the test on a wrong length, since the at() calls below need an index within the
        // string.
        ASSERT_EQ(uuid.size(), 36);
        // Hyphens at positions 9, 14, 19 and 24 counting from 1.
        EXPECT_EQ(uuid.at(8), '-');
        EXPECT_EQ(uuid.at(13), '-');
        EXPECT_EQ(uuid.at(18), '-');
        EXPECT_EQ(uuid.at(23), '-');
        EXPECT_TRUE(form.match(uuid).hasMatch()) << uuid.toStdString();
        seen.insert(uuid);
    }
    EXPECT_EQ(seen.size(), 1000);
}

// The author id is replaced at login on the GUI thread while other threads
// create and mark records.
TEST_F(MetadataTest, AuthorIdIsReadWhileReplaced)
{
    std::atomic<bool> stop{false};
    // The two ids differ in length and content, so a half-replaced string would show up as
    // neither.
    std::thread writer([&stop] {
        for (int i = 0; !stop; ++i)
            Metadata::setKivoId(i % 2 ? QStringLiteral("USER-ONE-WITH-A-LONGER-ID") : QStringLiteral("U2"));
    });
    int bad = 0;
    for (int i = 0; i < 20000; ++i) {
        const QString author = Metadata::createNew().author;
        // ME1 counts as good because the loop may start before the writer's first call.
        if (author != "USER-ONE-WITH-A-LONGER-ID" && author != "U2" && author != "ME1")
            ++bad;
    }
    // The writer runs until it sees the flag, so join would never return if this came later.
    stop = true;
    writer.join();
    EXPECT_EQ(bad, 0);
}

} // namespace
