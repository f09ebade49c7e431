#include "service/sip/ClinicalFile.h"

#include "EventLoopWait.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QRegularExpression>

namespace {

// The createdAt an opening message carries.
QString openedAt(const kivo::testservice::ClinicalMessage& message)
{
    static const QRegularExpression created(QStringLiteral(R"re("createdAt":"([^"]*)")re"));
    return created.match(QString::fromUtf8(message.envelope)).captured(1);
}

// A care channel opens once, when the service reads it: the member who comes
// later gets the same opening time as the first, so a message written in the
// channel meanwhile is not shown before its opening.
TEST(ClinicalFileTest, ACareChannelOpensOnceForEveryMember)
{
    const QByteArray json =
        R"({"care_channels": [{"kivo_id": "mp-care-1", "name": "Care Team", "creator": "u1",
        "participants": ["u1", "u2"], "text": "Care channel for bed 4",
        "encounter": {"resourceType": "Encounter", "id": "enc-1"}}]})";
    kivo::test::ServiceState state;
    QVariantMap clinical;
    QString error;
    ASSERT_TRUE(kivo::testservice::readClinical(json, &state, &clinical, &error)) << error.toStdString();
    const QDateTime read = QDateTime::currentDateTimeUtc();

    const QList<kivo::testservice::ClinicalMessage> first =
        kivo::testservice::clinicalMessages(clinical, QStringLiteral("u1"));
    ASSERT_EQ(first.size(), 1);
    // The second member registers later.
    ASSERT_TRUE(kivo::test::processEventsUntil(
        [&] { return QDateTime::currentDateTimeUtc().toMSecsSinceEpoch() > read.toMSecsSinceEpoch() + 20; },
        5000));
    const QList<kivo::testservice::ClinicalMessage> second =
        kivo::testservice::clinicalMessages(clinical, QStringLiteral("u2"));
    ASSERT_EQ(second.size(), 1);

    const QDateTime opened = QDateTime::fromString(openedAt(first.first()), Qt::ISODateWithMs);
    ASSERT_TRUE(opened.isValid()) << first.first().envelope.constData();
    EXPECT_LE(opened, read);
    EXPECT_EQ(openedAt(second.first()), openedAt(first.first()));
}

} // namespace
