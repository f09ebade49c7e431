// The program's session has an archive client while it runs, from the login
// through the program's own window, unless the command line switches it off.

#include "SignedInProgram.h"

#include "startup/CommandLineOptions.h"
#include "core/connect/RiruDodevar.h"
#include "core/kivostor/KivoStorClient.h"

namespace {

using kivo::test::processEventsUntil;

using ArchiveClientInTheProgram = kivo::test::SignedInProgram;

TEST_F(ArchiveClientInTheProgram, TheSessionHasAnArchiveClientUnlessTheCommandLineSaysNo)
{
    typeAndLogIn(alice);
    ASSERT_NO_FATAL_FAILURE(expectSignedInAndRegistered());
    core::KivoStorClient* client = application->session()->kivoStorClient();
    ASSERT_TRUE(client);
    EXPECT_EQ(client->sip(), application->session()->sip());
    application->logout(QString());
    ASSERT_TRUE(processEventsUntil([&] { return application->loginState() == KivoApplication::LoggedOut; }, 20000));
    EXPECT_FALSE(application->session()->kivoStorClient());

    CommandLineOptions options;
    options.sipServer = peers.sipServer();
    options.disableKivoStor = true;
    application->setCommandLineOptions(options);
    ASSERT_TRUE(processEventsUntil([&] { return dialog() && dialog()->isVisible(); }, 20000));
    typeAndLogIn(alice);
    ASSERT_NO_FATAL_FAILURE(expectSignedInAndRegistered());
    EXPECT_FALSE(application->session()->kivoStorClient());
    EXPECT_FALSE(application->session()->engine()->isKivoStorEnabled());
}

} // namespace
