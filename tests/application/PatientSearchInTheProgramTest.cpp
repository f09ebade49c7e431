// The EMR's patient search as the program's session provides it: after
// Alice signs in through the login window, kxlib's search service on the
// session's defaults (its web client and the crypto object holding the key
// pair of her login) reads a page the test service encrypted to that key.
// The search form that will call it comes later; until then the roster's
// entry for it stays disabled.

#include "SignedInProgram.h"

#include "duvoz/duvoz/crypto/KxCrypto.h"
#include "duvoz/duvoz/web/KxSearchPatientsWebService.h"
#include "webclient/WebClient.h"

#include <QAction>

namespace {

using kivo::test::processEventsUntil;
using kx::web::SearchPatientsWebService;

class PatientSearchInTheProgramTest : public kivo::test::SignedInProgram
{
protected:
    void beforeLoginWindow() override
    {
        service.withState([](kivo::test::ServiceState& state) {
            state.patientSearch.patients
                << kivo::test::fhirPatient(QStringLiteral("p-1"), QStringLiteral("Quarrington"),
                                           QStringLiteral("Zelphine"), QStringLiteral("1950-06-07"),
                                           QStringLiteral("MR-1"))
                << kivo::test::fhirPatient(QStringLiteral("p-2"), QStringLiteral("Fairweather"),
                                           QStringLiteral("Ignatius"), QStringLiteral("1961-01-02"),
                                           QStringLiteral("MR-2"));
        });
    }
};

TEST_F(PatientSearchInTheProgramTest, TheSessionReadsAPageEncryptedToItsUsersKey)
{
    typeAndLogIn(alice);
    expectSignedInAndRegistered();
    ASSERT_TRUE(kx::Crypto::instance());
    ASSERT_TRUE(roster());
    ASSERT_TRUE(roster()->searchPatientsAction());
    EXPECT_FALSE(roster()->searchPatientsAction()->isEnabled());

    SearchPatientsWebService search;
    EXPECT_EQ(search.webClient(), static_cast<kx::web::WebClient*>(application->session()->webClient()));
    EXPECT_EQ(search.crypto(), kx::Crypto::instance());
    SearchPatientsWebService::Query query;
    query.lastName = "quar";
    query.searchUuid = "s-program";
    int calls = 0;
    kx::web::KivoWebError heard;
    SearchPatientsWebService::Result page;
    search.call(
        query, 1, 20,
        [&](const kx::web::KivoWebError& error, const SearchPatientsWebService::Result& result) {
            ++calls;
            heard = error;
            page = result;
        },
        nullptr);
    ASSERT_TRUE(processEventsUntil([&] { return calls > 0; }, 20000));
    ASSERT_TRUE(heard.isSuccess()) << heard.toString();
    ASSERT_EQ(page.patients.size(), 1u);
    EXPECT_EQ(page.patients[0].uuid, "p-1");
    EXPECT_EQ(page.patients[0].fullName().rfind("Quarrington, Zelphine", 0), 0u) << page.patients[0].fullName();
    EXPECT_EQ(page.searchUuid, "s-program");
    EXPECT_EQ(page.totalCount, 1);
    EXPECT_EQ(calls, 1);
}

} // namespace
