#pragma once

#include <QString>
#include <QStringList>

// The checks the login window applies to what the user typed: whether a user
// name is an e-mail address or a mobile number, whether both fields are
// filled, and whether a name belongs to the maker's staff or test accounts
// (which offers tester mode). No state: every function is static.
class LoginViewModel
{
public:
    // The deployment's e-mail domains, set by the installer in the
    // machine-wide settings (group "Login"), never built into the program.
    struct Domains
    {
        static constexpr char ServiceDomainKey[] = "Login/ServiceEmailDomain";
        static constexpr char StaffDomainKey[] = "Login/StaffEmailDomain";
        // A list, or one text with the domains separated by commas.
        static constexpr char PilotDomainsKey[] = "Login/PilotEmailDomains";

        // The service's own domain: a mobile number signs in as
        // "<number>@<serviceDomain>". Empty when not configured.
        QString serviceDomain;
        QString staffDomain;
        QStringList pilotDomains;

        static Domains fromInstallerSettings();
    };

    LoginViewModel() = delete;

    // An error text, or empty when the pair may be submitted. Empty fields are
    // judged trimmed; the form of the name as given (the window passes it
    // without whitespace).
    static QString validateUsernameAndPassword(const QString& userName, const QString& password);

    // One "@" between a local part and a domain of dotted non-empty labels
    // ending in two or more letters, and no whitespace anywhere.
    static bool isValidEmail(const QString& text);
    // An optional "+" and 7 to 13 digits, nothing else.
    static bool isValidPhone(const QString& text);

    // Staff or test account: "@" and the staff or a pilot domain at the end
    // (case-sensitive), or ".test", ".dev", ".demo" at the end, or a dot, one
    // letter and "test" at the end in any case.
    static bool isKivosoftUserName(const QString& userName, const Domains& domains);
    static bool isKivosoftUserName(const QString& userName);

    // The text without any whitespace character (Unicode spaces included).
    static QString withoutWhitespace(const QString& text);
};
