// How the login window answers a refused login, alone with a fake window:
// what it shows and which of the application's actions follows.

#include "application/LoginFailureAnswer.h"

#include "FakeLoginScreen.h"
#include "session/LoginFailure.h"

#include <QApplication>

#include <gtest/gtest.h>

namespace {

// Runs a table of reactions through one answer() call each and compares two records: what the fake
// screen was told, in order, and which action callbacks ran.
TEST(LoginFailureAnswer, EachFailureShowsItsMessageAndRunsItsAction)
{
    // QApplication keeps references to argc and argv, so both are locals declared before it and
    // outlive it.
    int argc = 1;
    char programName[] = "application_tests";
    char* argv[] = {programName, nullptr};
    QApplication application(argc, argv);
    const struct
    {
        LoginFailure::Reaction reaction;
        QStringList calls;
        const char* action;
    } cases[] = {
        {LoginFailure::Reaction::ErrorMessage, {"setPassword ", "execErrorMessage Refused"}, ""},
        {LoginFailure::Reaction::InvalidCredentials,
         {"setPassword ", "showInvalidCredentialsMessageBox Refused 0 Reset https://example.test/reset"},
         ""},
        // The retry after a wipe alone keeps the password: it submits the form as it is.
        {LoginFailure::Reaction::RetryAfterWipe, {"execErrorMessage Refused"}, "retryAfterWipe"},
        {LoginFailure::Reaction::UpgradeRequired, {"setPassword ", "setSpinnerVisible 0"}, "offerUpgrade"},
        {LoginFailure::Reaction::NewVersion, {"setPassword "}, "offerRequiredUpdate"},
    };
    for (const auto& c : cases) {
        // All rows share the same two expectations, so the trace names the reaction of the row
        // that failed.
        SCOPED_TRACE(int(c.reaction));
        // A fresh screen and list for each row keep one reaction's calls out of the next row's
        // comparison.
        FakeLoginScreen screen;
        QStringList actions;
        LoginFailureAnswer::Actions given;
        given.retryAfterWipe = [&] { actions << QStringLiteral("retryAfterWipe"); };
        given.offerUpgrade = [&] { actions << QStringLiteral("offerUpgrade"); };
        given.offerRequiredUpdate = [&] { actions << QStringLiteral("offerRequiredUpdate"); };
        // No row expects this action; it is recorded so that an unwanted login retry fails the
        // comparison.
        given.retryLogin = [&] { actions << QStringLiteral("retryLogin"); };
        // Every row gets the same text, label and link, so only the reaction can change the
        // outcome.
        LoginFailure failure;
        failure.reaction = c.reaction;
        failure.text = QStringLiteral("Refused");
        failure.plain = false;
        failure.actionLabel = QStringLiteral("Reset");
        failure.actionUrl = QStringLiteral("https://example.test/reset");
        LoginFailureAnswer::answer(&screen, failure, {}, given);
        EXPECT_EQ(screen.calls, c.calls);
        // Joining also catches extra actions: offerUpgrade run twice gives
        // "offerUpgrade,offerUpgrade", which matches no row.
        EXPECT_EQ(actions.join(','), QString::fromUtf8(c.action));
    }
}

} // namespace
