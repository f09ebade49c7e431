// The hospital's census lists in the program: sent by the test service's SIP
// side as the notifier through a real Kamailio, encrypted for the signed-in
// user, they keep the session's patient table current; the same list from
// an ordinary user changes nothing.

#include "SignedInProgram.h"

#include "db/Database.h"
#include "session/Hl7MessageReceiver.h"

#include <QSqlQuery>

namespace {

using kivo::test::processEventsUntil;

class CensusInTheProgramTest : public kivo::test::SignedInProgram
{
protected:
    static QByteArray census(const QByteArray& entries)
    {
        return R"({"Message":{"Type":"a2a","Command":"hl7message","Subject":"census","Data":)" + entries +
               "}}";
    }

    // "uuid:last name" of the session's patient rows, in uuid order.
    QStringList patients() const
    {
        QSqlQuery query(application->session()->database()->database());
        if (!query.exec(QStringLiteral("SELECT patient_uuid || ':' || IFNULL(last_name, '') FROM patient "
                                       "ORDER BY patient_uuid")))
            return {QStringLiteral("<query failed>")};
        QStringList rows;
        while (query.next())
            rows << query.value(0).toString();
        return rows;
    }

    bool patientsBecome(const QStringList& expected)
    {
        return processEventsUntil([&] { return patients() == expected; }, 15000);
    }
};

TEST_F(CensusInTheProgramTest, TheServicesListsKeepThePatientsCurrentAndNoOneElsesDo)
{
    typeAndLogIn(alice);
    ASSERT_NO_FATAL_FAILURE(expectSignedInAndRegistered());
    ASSERT_TRUE(application->session()->hl7MessageReceiver());
    // Heard after the session's own receiver, which was connected first.
    QStringList censusSenders;
    QObject::connect(
        application->session()->sip(), &KivoSip::messageReceived,
        [&](const QString&, const QString& from, const QVariantMap& message, const QVariantMap&) {
            if (message.value(QStringLiteral("Command")).toString() == QLatin1String("hl7message"))
                censusSenders << from;
        });

    const QByteArray admissions = census(R"([
        {"admitDate":"2024-03-01T08:30:00","room":"4B-12",
         "patient":{"firstName":"Zelphine","lastName":"Quarrington","gender":"F","uuid":"p-1"},
         "admittingPhysician":{"name":"Dr. Brandt","npi":"1093817465"},
         "facility":{"name":"Riverside General","npi":"1999999999"}},
        {"admitDate":"2024-03-02T21:05:00","type":"Consult",
         "patient":{"firstName":"Ignatius","lastName":"Fairweather","gender":"M","uuid":"p-2"}},
        {"admitDate":"2024-03-02T21:05:00","patient":{"lastName":"Without a uuid","gender":"M"}}])");
    ASSERT_NO_FATAL_FAILURE(fromBob(admissions, "census-from-bob"));
    ASSERT_TRUE(processEventsUntil([&] { return censusSenders.contains(bob.kivoId); }, 15000));
    EXPECT_EQ(patients(), QStringList());

    ASSERT_NO_FATAL_FAILURE(fromService(admissions));
    EXPECT_TRUE(patientsBecome({QStringLiteral("p-1:Quarrington"), QStringLiteral("p-2:Fairweather")}))
        << patients().join(' ').toStdString();

    // One list: a discharge and a changed name.
    ASSERT_NO_FATAL_FAILURE(fromService(census(R"([
        {"admitDate":"2024-03-01T08:30:00","dischargeDate":"2024-03-04T12:00:00Z","patient":{"uuid":"p-1"}},
        {"admitDate":"2024-03-02T21:05:00","patient":{"lastName":"Fairweather-Oyelaran","gender":"M","uuid":"p-2"}}])")));
    EXPECT_TRUE(patientsBecome({QStringLiteral("p-2:Fairweather-Oyelaran")}))
        << patients().join(' ').toStdString();

    // The receiver goes with the session, and the next login makes a new one.
    application->logout(QString());
    ASSERT_TRUE(
        processEventsUntil([&] { return application->loginState() == KivoApplication::LoggedOut; }, 20000));
    EXPECT_FALSE(application->session()->hl7MessageReceiver());
    ASSERT_TRUE(processEventsUntil([&] { return dialog() && dialog()->isVisible(); }, 20000));
    typeAndLogIn(alice);
    ASSERT_NO_FATAL_FAILURE(expectSignedInAndRegistered());
    ASSERT_TRUE(application->session()->hl7MessageReceiver());
    ASSERT_NO_FATAL_FAILURE(fromService(census(R"([
        {"admitDate":"2024-03-02T21:05:00","dischargeDate":"2024-03-05T10:00:00","patient":{"uuid":"p-2"}}])")));
    EXPECT_TRUE(patientsBecome({})) << patients().join(' ').toStdString();
}

} // namespace
