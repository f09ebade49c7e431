/*
 * Pins the text rules of the login form with tables of inputs and expected results: which pair may
 * be submitted, what passes as an e-mail address or mobile number, and which user names count as
 * staff. The checks call static functions, so no window is built. Staff rules depend on a Domains
 * value, which two tests fill by hand and one reads back from installer settings stored under a
 * temporary home.
 */
#include "ui/LoginViewModel.h"

#include "TempHome.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Validation
{
    const char* userName;
    const char* password;
    const char* error; // empty when the pair may be submitted
};

TEST(LoginViewModelTest, ValidationGivesTheFirstProblem)
{
    // The user name is judged before the password: the first row has both fields empty and gets
    // only the user name message. Blanks alone count as empty. "123456" has six digits, one too
    // few for a mobile number, and is no e-mail address either.
    const std::vector<Validation> cases = {
        {"", "", "Username cannot be empty"},
        {"   ", "secret", "Username cannot be empty"},
        {"a@b.com", "  ", "Password cannot be empty"},
        {"a@b.com", "", "Password cannot be empty"},
        {"a@b.c", "secret", "The username has to be an e-mail or a mobile number"},
        {"123456", "secret", "The username has to be an e-mail or a mobile number"},
        {"a@b.com", "secret", ""},
        {"+1234567", "secret", ""},
        {"1234567890123", "secret", ""},
    };
    for (const Validation& c : cases) {
        // A failed EXPECT does not end the loop, so the trace is what tells which row it came
        // from.
        SCOPED_TRACE(std::string(c.userName) + " / " + c.password);
        EXPECT_EQ(LoginViewModel::validateUsernameAndPassword(QString::fromUtf8(c.userName),
                      QString::fromUtf8(c.password)),
            QString::fromUtf8(c.error));
    }
}

TEST(LoginViewModelTest, EmailAddresses)
{
    const std::vector<std::pair<const char*, bool>> cases = {
        {"a@b.com", true},
        {"x@y.z.test", true},
        {"First.Last+ward3@Hospital.Example.ORG", true},
        {"a@b.c", false},
        {"a@b", false},
        {"@b.com", false},
        {"a b@c.com", false},
        {"a@b c.com", false},
        // Stricter than "anything after the at sign": never a real address.
        {"a@b@c.com", false},
        {"a@.com", false},
        {"a@b..com", false},
        {"a@b.com ", false},
        {"a\u00A0b@c.com", false},
        {"a@b.c0m", false},
    };
    for (const auto& [text, valid] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(LoginViewModel::isValidEmail(QString::fromUtf8(text)), valid);
    }
}

TEST(LoginViewModelTest, MobileNumbers)
{
    // Seven to thirteen digits, with one optional plus in front that is not counted:
    // "+1234567890123" has thirteen digits and passes, "12345678901234" has fourteen and fails.
    // Separators are refused, not skipped.
    const std::vector<std::pair<const char*, bool>> cases = {
        {"+1234567", true},
        {"1234567", true},
        {"1234567890123", true},
        {"+1234567890123", true},
        {"123456", false},
        {"+123456", false},
        {"12345678901234", false},
        {"123456789012345", false},
        {"(123)4567", false},
        {"123-4567", false},
        {"123 4567", false},
        {"++1234567", false},
        {"1234567+", false},
        {"", false},
    };
    for (const auto& [text, valid] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(LoginViewModel::isValidPhone(QString::fromUtf8(text)), valid);
    }
}

TEST(LoginViewModelTest, StaffAndTestAccounts)
{
    LoginViewModel::Domains domains;
    domains.staffDomain = QStringLiteral("staff.example");
    domains.pilotDomains = QStringList{QStringLiteral("pilot-a.example"), QStringLiteral("pilot-b.example")};
    // Case counts for "test", "dev" and the staff domain, but not in the rows with one more letter
    // before "test". The staff domain must be the whole text after the at sign: "notstaff.example"
    // merely ends with it and fails.
    const std::vector<std::pair<const char*, bool>> cases = {
        {"x@y.z.test", true},
        {"x@y.ATEST", true},
        {"x@y.bTeSt", true},
        {"x@y.TEST", false},
        {"x@y.test", true},
        {"x@y.dev", true},
        {"x@y.demo", true},
        {"x@y.DEV", false},
        {"x@y.devs", false},
        {"ann@staff.example", true},
        {"ann@STAFF.example", false},
        {"ann@pilot-a.example", true},
        {"ann@pilot-b.example", true},
        {"ann@notstaff.example", false},
        {"ann@hospital.example", false},
    };
    for (const auto& [text, staff] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(LoginViewModel::isKivosoftUserName(QString::fromUtf8(text), domains), staff);
    }
}

// An unconfigured domain makes no name a staff name.
TEST(LoginViewModelTest, EmptyDomainsMatchNothing)
{
    LoginViewModel::Domains domains;
    // A list holding one null string is not an empty list. Compared plainly, that entry would
    // equal the empty text after the at sign in "ann@".
    domains.pilotDomains = QStringList{QString()};
    EXPECT_FALSE(LoginViewModel::isKivosoftUserName(QStringLiteral("ann@"), domains));
    EXPECT_FALSE(LoginViewModel::isKivosoftUserName(QStringLiteral("ann@hospital.example"), domains));
}

TEST(LoginViewModelTest, DomainsComeFromTheInstallersSettings)
{
    kivo::test::TempHome home;
    EXPECT_TRUE(LoginViewModel::Domains::fromInstallerSettings().serviceDomain.isEmpty());

    kivo::test::TempHome::setInstallerValue(QLatin1String(LoginViewModel::Domains::ServiceDomainKey),
        QStringLiteral(" service.example "));
    kivo::test::TempHome::setInstallerValue(QLatin1String(LoginViewModel::Domains::StaffDomainKey),
        QStringLiteral("staff.example"));
    kivo::test::TempHome::setInstallerValue(QLatin1String(LoginViewModel::Domains::PilotDomainsKey),
        QStringList{QStringLiteral("pilot-a.example"), QStringLiteral(" pilot-b.example")});
    // Values are read anew on each call, and blanks around a single value or a list entry are
    // dropped: " pilot-b.example" comes back as "pilot-b.example".
    LoginViewModel::Domains domains = LoginViewModel::Domains::fromInstallerSettings();
    EXPECT_EQ(domains.serviceDomain, QStringLiteral("service.example"));
    EXPECT_EQ(domains.staffDomain, QStringLiteral("staff.example"));
    EXPECT_EQ(domains.pilotDomains, (QStringList{QStringLiteral("pilot-a.example"), QStringLiteral("pilot-b.example")}));
    // Without a Domains argument the name is judged by the stored installer settings.
    EXPECT_TRUE(LoginViewModel::isKivosoftUserName(QStringLiteral("ann@pilot-b.example")));

    // A plain string in place of a list is read as a list of one entry.
    kivo::test::TempHome::setInstallerValue(QLatin1String(LoginViewModel::Domains::PilotDomainsKey),
        QStringLiteral("pilot-c.example"));
    domains = LoginViewModel::Domains::fromInstallerSettings();
    EXPECT_EQ(domains.pilotDomains, QStringList{QStringLiteral("pilot-c.example")});
}

TEST(LoginViewModelTest, WithoutWhitespaceRemovesEveryKindOfSpace)
{
    const QString text = QString::fromUtf8(" a\tb\nc\rd\u00A0e\u0085f\u2003g\u2028h\u3000 ");
    EXPECT_EQ(LoginViewModel::withoutWhitespace(text), QStringLiteral("abcdefgh"));
}

} // namespace
