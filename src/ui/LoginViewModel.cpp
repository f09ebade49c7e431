/*
 * Judges the text typed at login: whether it may be submitted, and whether the name counts as a
 * staff, pilot or test account. The form checks look at the text as given, so whitespace has to be
 * removed beforehand, which withoutWhitespace does. The account check compares the end of the name
 * with a Domains value, which the one-argument overload reads from the installer settings on each
 * call.
 */
#include "ui/LoginViewModel.h"

#include "util/EmailAddress.h"
#include "util/Settings.h"

#include <QRegularExpression>

namespace {

bool matchesWhole(const QRegularExpression& expression, const QString& text)
{
    // hasMatch() accepts a match anywhere in the text, so covering the whole text is up to the
    // anchors in the expression.
    return expression.match(text).hasMatch();
}

bool endsWithDomain(const QString& userName, const QString& domain)
{
    // An unconfigured domain must not make every name ending in "@" a staff name.
    return !domain.isEmpty() && userName.endsWith(QLatin1Char('@') + domain, Qt::CaseSensitive);
}

QString installerText(const char* key)
{
    return Settings::installerValue(QLatin1String(key)).toString().trimmed();
}

} // namespace

LoginViewModel::Domains LoginViewModel::Domains::fromInstallerSettings()
{
    Domains domains;
    domains.serviceDomain = installerText(ServiceDomainKey);
    domains.staffDomain = installerText(StaffDomainKey);
    // QSettings reads "a, b" in an ini file as a list and "a" as a text.
    const QVariant pilots = Settings::installerValue(QLatin1String(PilotDomainsKey));
    // An empty text splits into one empty part, which the loop below drops; "a.com, ,b.com" gives
    // two domains.
    const QStringList parts = pilots.type() == QVariant::StringList
        ? pilots.toStringList()
        : pilots.toString().split(QLatin1Char(','));
    for (const QString& part : parts) {
        if (!part.trimmed().isEmpty())
            domains.pilotDomains.append(part.trimmed());
    }
    return domains;
}

QString LoginViewModel::validateUsernameAndPassword(const QString& userName, const QString& password)
{
    if (userName.trimmed().isEmpty())
        return QStringLiteral("Username cannot be empty");
    if (password.trimmed().isEmpty())
        return QStringLiteral("Password cannot be empty");
    if (isValidEmail(userName) || isValidPhone(userName))
        return QString();
    return QStringLiteral("The username has to be an e-mail or a mobile number");
}

bool LoginViewModel::isValidEmail(const QString& text)
{
    return EmailAddress::isValid(text);
}

bool LoginViewModel::isValidPhone(const QString& text)
{
    // The \z anchor refuses a trailing newline, which $ would let through. The plus is not
    // counted: "+1234567" passes with seven digits, "+123456" fails.
    static const QRegularExpression phone(QStringLiteral("\\A\\+?[0-9]{7,13}\\z"));
    return matchesWhole(phone, text);
}

bool LoginViewModel::isKivosoftUserName(const QString& userName, const Domains& domains)
{
    if (endsWithDomain(userName, domains.staffDomain))
        return true;
    for (const QString& pilot : domains.pilotDomains) {
        if (endsWithDomain(userName, pilot))
            return true;
    }
    for (const char* suffix : {".test", ".dev", ".demo"}) {
        if (userName.endsWith(QLatin1String(suffix), Qt::CaseSensitive))
            return true;
    }
    static const QRegularExpression testDomain(QStringLiteral("\\.[a-z]test$"),
        QRegularExpression::CaseInsensitiveOption);
    return testDomain.match(userName).hasMatch();
}

bool LoginViewModel::isKivosoftUserName(const QString& userName)
{
    return isKivosoftUserName(userName, Domains::fromInstallerSettings());
}

QString LoginViewModel::withoutWhitespace(const QString& text)
{
    QString clean;
    clean.reserve(text.size());
    for (const QChar c : text) {
        if (!c.isSpace())
            clean.append(c);
    }
    return clean;
}
