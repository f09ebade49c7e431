// The outside ticket tracker's services in the running program: once Alice
// has signed in, kxlib's default web client is the session's, and a service
// made without a client of its own reaches the tracker through it with the
// tracker's API headers and none of the session's credentials. The ticket
// dialog that calls these services from the settings window comes later;
// this is the road it will take.

#include "SignedInProgram.h"

#include "TrackerDouble.h"

#include "duvoz/duvoz/model/assembla/KxAssemblaConfig.h"
#include "duvoz/duvoz/web/KxWebClient.h"
#include "duvoz/duvoz/web/assembla/KxAssemblaGetUsersWebService.h"
#include "duvoz/duvoz/web/assembla/KxAssemblaTicketsWebService.h"

#include <QJsonObject>

#include <memory>

namespace {

using kivo::test::processEventsUntil;
using kivo::test::TrackerDouble;

class TicketTrackerInTheProgram : public kivo::test::SignedInProgram
{
protected:
    void beforeLoginWindow() override
    {
        QString error;
        ASSERT_TRUE(tracker.start(&error)) << error.toStdString();
        ASSERT_TRUE(HeadlessSession::trustCertificates(tracker.caCertificatePath()));
        tracker.writeInstallerValues();
        tracker.withState([](TrackerDouble::State& state) {
            state.users << QJsonObject{{QStringLiteral("id"), QStringLiteral("u-triage")},
                                       {QStringLiteral("name"), QStringLiteral("Triage Nurse")}};
        });
    }

    // The double's thread takes its stop through the application's event
    // machinery, so it goes before the program is torn down.
    void TearDown() override
    {
        tracker.stop();
        SignedInProgram::TearDown();
    }

    TrackerDouble tracker;
};

TEST_F(TicketTrackerInTheProgram, ServicesReachTheTrackerThroughTheSessionsWebClient)
{
    typeAndLogIn(alice);
    expectSignedInAndRegistered();
    ASSERT_TRUE(kx::AssemblaConfig::isConfigured());
    ASSERT_NE(kx::web::WebClient::defaultInstance(), nullptr);

    int calls = 0;
    std::vector<kx::AssemblaUser> users;
    kx::web::AssemblaGetUsersWebService().call(
        [&](const kx::web::KivoWebError&, const std::vector<kx::AssemblaUser>& result) {
            ++calls;
            users = result;
        });
    kx::AssemblaTicket ticket;
    ticket.summary = "Messages arrive late";
    kx::AssemblaTicket created;
    kx::web::KivoWebError createError;
    kx::web::AssemblaTicketsWebService().create(ticket,
                                                [&](const kx::web::KivoWebError& error, const kx::AssemblaTicket& t) {
                                                    ++calls;
                                                    createError = error;
                                                    created = t;
                                                });
    ASSERT_TRUE(processEventsUntil([&] { return calls == 2; }, 20000));
    EXPECT_TRUE(createError.isSuccess()) << createError.toString();
    EXPECT_EQ(created.number, 57);
    ASSERT_EQ(users.size(), 1u);
    EXPECT_EQ(users[0].name, "Triage Nurse");

    ASSERT_EQ(tracker.requestCount(), 2);
    for (const TrackerDouble::Request& request : tracker.requests()) {
        SCOPED_TRACE(request.operation.toStdString());
        EXPECT_EQ(request.http.header("X-Api-Key"), tracker.options().apiKey.toUtf8());
        EXPECT_EQ(request.http.header("X-Api-Secret"), tracker.options().apiSecret.toUtf8());
        EXPECT_FALSE(request.http.hasHeader("Authorization")) << "the session's key stays with our server";
        EXPECT_FALSE(request.http.body.contains(alice.email.toUtf8()));
    }
}

} // namespace
