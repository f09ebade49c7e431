// The proxy of the program's web clients and the dialogs that choose it and
// answer its challenge, alone with runners standing for the dialogs.

#include "application/NetworkProxyChoice.h"

#include "TempHome.h"
#include "util/NetworkProxySettings.h"

#include <QAuthenticator>
#include <QCoreApplication>

#include <gtest/gtest.h>

namespace {

// Each test gives the fixture's choice object a lambda in place of a dialog, calls the method that
// would open it, and compares the outcome with what the lambda returned. Both lambdas fill in
// their values whether they return true or false, so a refusal has to be honoured by the choice
// object itself and does not just follow from missing input. Afterwards nullptr replaces the
// lambda, and the same call must come back with nothing.
class NetworkProxyChoiceTest : public kivo::test::TempHomeTest
{
protected:
    // QCoreApplication keeps a reference to argc and goes on using argv, so these stand before
    // application: members are built in order of declaration and destroyed in reverse.
    int argc = 1;
    // The 17 characters and the terminating null fill the array exactly; a longer name needs a
    // larger size.
    char programName[18] = "application_tests";
    char* argv[2] = {programName, nullptr};
    QCoreApplication application{argc, argv};
    NetworkProxyChoice choice;
};

TEST_F(NetworkProxyChoiceTest, TheSettingsDialogGivesTheAcceptedProxyAndNoneOtherwise)
{
    EXPECT_EQ(choice.proxy().type(), QNetworkProxy::NoProxy);
    EXPECT_TRUE(choice.hasSettingsDialog());
    for (const bool accept : {true, false}) {
        SCOPED_TRACE(accept);
        choice.setSettingsDialogRunner([accept](QWidget*, NetworkProxySettings* settings) {
            settings->configType = NetworkProxySettings::ManualProxy;
            settings->hostName = QStringLiteral("proxy.example.test");
            settings->port = 3128;
            return accept;
        });
        const std::optional<QNetworkProxy> proxy = choice.runSettingsDialog(nullptr);
        ASSERT_EQ(proxy.has_value(), accept);
        if (accept) {
            EXPECT_EQ(proxy->hostName(), QStringLiteral("proxy.example.test"));
            EXPECT_EQ(proxy->port(), 3128);
        }
        // Choosing is the caller's: the proxy of the web clients stays until set.
        EXPECT_EQ(choice.proxy().type(), QNetworkProxy::NoProxy);
    }
    choice.setSettingsDialogRunner(nullptr);
    EXPECT_FALSE(choice.hasSettingsDialog());
    EXPECT_FALSE(choice.runSettingsDialog(nullptr).has_value());

    const QNetworkProxy manual(QNetworkProxy::HttpProxy, QStringLiteral("other.example.test"), 8080);
    choice.setProxy(manual);
    EXPECT_EQ(choice.proxy(), manual);
}

TEST_F(NetworkProxyChoiceTest, TheChallengeIsAnsweredOnlyWithCredentialsTheUserGave)
{
    const QNetworkProxy proxy(QNetworkProxy::HttpProxy, QStringLiteral("proxy.example.test"), 3128);
    QString asked;
    for (const bool given : {false, true}) {
        SCOPED_TRACE(given);
        choice.setCredentialsDialogRunner(
            [&, given](QWidget*, const QString& message, QString* user, QString* password) {
                asked = message;
                *user = QStringLiteral("ann");
                *password = QStringLiteral("pw");
                return given;
            });
        // New in each round, so that what it holds afterwards can only come from this round's
        // answer.
        QAuthenticator authenticator;
        choice.answerAuthentication(proxy, &authenticator, nullptr);
        // Checked in both rounds, as the question is put before the user accepts or refuses. It
        // names the host without the port 3128.
        EXPECT_EQ(asked, QStringLiteral("The proxy server proxy.example.test requires authentication"));
        EXPECT_EQ(authenticator.user(), given ? QStringLiteral("ann") : QString());
        EXPECT_EQ(authenticator.password(), given ? QStringLiteral("pw") : QString());
    }
    // No dialog: the request goes on without.
    choice.setCredentialsDialogRunner(nullptr);
    QAuthenticator authenticator;
    choice.answerAuthentication(proxy, &authenticator, nullptr);
    EXPECT_TRUE(authenticator.user().isEmpty());
}

} // namespace
